// qxquintarasvc: the device control service's program entry.
#include "service/command_line.h"
#include "service/qx_quintara_server.h"
#include "service/service_image.h"
#include "service/zentor_service.h"

int QxQuintaraSvcMain(int argc, WCHAR** argv) {
    ZentorService service(QXQuintaraServer::Create());
    return RunCommandLine(service, argc, argv);
}
