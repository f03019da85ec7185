#include "peers/regsvr/regsvr.h"

#include <string>

#include "platform/com/combaseapi.h"
#include "platform/win32/consoleapi.h"

namespace peers::regsvr {
namespace {

bool IsOption(const WCHAR* argument, char16_t letter) {
    return (argument[0] == u'/' || argument[0] == u'-') &&
           (argument[1] == letter || argument[1] == letter - u'a' + u'A') && argument[2] == 0;
}

} // namespace

int RegsvrMain(int argc, WCHAR** argv) {
    bool unregister = false;
    bool silent = false;
    const WCHAR* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], u'u'))
            unregister = true;
        else if (IsOption(argv[i], u's'))
            silent = true;
        else if (library == nullptr && argv[i][0] != u'/')
            library = argv[i];
        else
            library = nullptr, i = argc;
    }
    if (library == nullptr) {
        wprintf(u"usage: regsvr32 [/u] [/s] <library>\n");
        return 1;
    }
    const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::u16string name(exportName, exportName + std::char_traits<char>::length(exportName));
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        if (!silent)
            wprintf(u"The module \"%s\" failed to load (error %u).\n", library, error);
        return 3;
    }
    auto routine = ExportedRoutine<DllRegisterServerRoutine>(GetProcAddress(module, exportName));
    if (routine == nullptr) {
        FreeLibrary(module);
        if (!silent)
            wprintf(u"The module \"%s\" was loaded but the entry point %s was not found.\n",
                    library, name.c_str());
        return 4;
    }
    const HRESULT hr = routine();
    FreeLibrary(module);
    if (FAILED(hr)) {
        if (!silent)
            wprintf(u"%s in \"%s\" failed with 0x%08x.\n", name.c_str(), library,
                    static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent)
        wprintf(u"%s in \"%s\" succeeded.\n", name.c_str(), library);
    return 0;
}

platform::win32::Image RegsvrImage() {
    platform::win32::Image image;
    image.path = kRegsvrPath;
    image.wmain = RegsvrMain;
    return image;
}

} // namespace peers::regsvr
