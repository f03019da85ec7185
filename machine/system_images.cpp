// The system's deliverables in the image catalog of every program linked with this file
// (the quintara-machine command): each registers under its Windows file name.
#include "asio/asio_image.h"
#include "diag/zentorspy_image.h"
#include "driver/core/driver_entry.h"
#include "machine/image_catalog.h"
#include "peers/regsvr/regsvr.h"
#include "service/service_image.h"

namespace machine {
namespace {

const bool gRegistered = [] {
    ImageCatalog::Global().AddDriver({kDriverImageName, DriverEntry});
    ImageCatalog::Global().AddProgram(ServiceImage());
    ImageCatalog::Global().AddProgram(AsioImage());
    // The diagnostics tool, which the driver package installs beside the driver.
    ImageCatalog::Global().AddProgram(ZentorSpyImage());
    // Windows' registration tool, which installers run on the ASIO driver library.
    ImageCatalog::Global().AddProgram(peers::regsvr::RegsvrImage());
    return true;
}();

} // namespace
} // namespace machine
