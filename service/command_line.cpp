#include "service/command_line.h"

#include "lib/wn/wn_string.h"
#include "service/service_host.h"
#include "service/zentor_service.h"

namespace {

bool Is(const WCHAR* argument, const WCHAR* option) {
    return std::u16string_view(argument) == std::u16string_view(option);
}

// Prints one of two texts by the result and returns the result.
int Report(DWORD result, const WCHAR* success, const WCHAR* failure) {
    wprintf(u"%s", result == 0 ? success : failure);
    return static_cast<int>(result);
}

void PrintUsage(const ServiceBase& service) {
    wprintf(u"\n%s V%d.%02d\n%s Service\n\nSupported command line options:\n"
            u" -install    Install the service.\n"
            u" -uninstall  Uninstall the service.\n"
            u" -start      Start the service.\n"
            u" -stop       Stop the service.\n"
            u" -console    Start service in console mode.\n"
            u" -h, -?      Print this help message.\n\n",
            service.GetServiceName(), static_cast<int>(kServiceVersionMajor),
            static_cast<int>(kServiceVersionMinor), service.GetDisplayName());
}

} // namespace

int RunCommandLine(ServiceBase& service, int argc, WCHAR** argv) {
    if (argc < 2 || argv[1] == nullptr) {
        wprintf(u"No arguments given, use -h.\n");
        return 1;
    }
    const WCHAR* argument = argv[1];
    if (Is(argument, u"-install")) {
        service.Stop();
        service.Uninstall();
        return Report(service.Install(), u"Service installed successfully.\n",
                      u"Error installing service.\n");
    }
    if (Is(argument, u"-uninstall")) {
        service.Stop();
        return Report(service.Uninstall(), u"Service uninstalled successfully.\n",
                      u"Error uninstalling service.\n");
    }
    if (Is(argument, u"-start"))
        return Report(service.Start(), u"Service started successfully.\n",
                      u"Error starting service.\n");
    if (Is(argument, u"-stop"))
        return Report(service.Stop(), u"Service stopped successfully.\n",
                      u"Error stopping service.\n");
    if (Is(argument, u"-h") || Is(argument, u"-?")) {
        PrintUsage(service);
        return 0;
    }
    if (Is(argument, u"-console") || Is(argument, u"-service")) {
        ServiceHost::Clear();
        ServiceHost::Add(&service);
        const DWORD ran = ServiceHost::Run(Is(argument, u"-console"));
        ServiceHost::Clear();
        return ran == 0 ? 0 : -1;
    }
    wprintf(u"Unknown argument %s, use -h.\n", argument);
    return 1;
}
