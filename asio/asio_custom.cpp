#include "asio/asio_custom.h"

#include <new>

#include "asio/asio_build.h"
#include "lib/wn/wn_string.h"
#include "zentor_guid.h"

namespace {

constexpr const WCHAR* kDescription =
    kAsioEarlierBuild ? u"Quintara ASIO Driver" : u"Quintara USB ASIO Driver";
constexpr const WCHAR* kControlPanelProgram =
    kAsioEarlierBuild ? u"QuintaraAsioCpl.exe" : u"zentorcpl.exe";

} // namespace

AsioCustom* AsioCustom::Create() {
    return new (std::nothrow) AsioCustom();
}

const WCHAR* AsioCustom::GetDescription() const {
    return kDescription;
}

const WCHAR* AsioCustom::GetInterfaceGuidString() const {
    return ZENTOR_INTERFACE_GUID_STRING;
}

LONG AsioCustom::LaunchControlPanel(HINSTANCE, const WCHAR* folder) {
    WCHAR commandLine[260];
    // A folder too long for the command line starts nothing: a cut path could name another
    // program.
    if (WnFormatString(commandLine, 260, u"\"%s%s\" %s", folder, kControlPanelProgram, u"-asio") !=
        0)
        return 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return 0;
}
