// The system libraries programs bind at run time: found by LoadLibraryW with their exports
// working, the hand cursor of "winhlp32.exe", and a library a test leaves out, which a program
// then does without.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/win32/windows.h"

namespace machine_test {
namespace {

using machine::Machine;

// Runs a body as a program of the machine; answers its exit code.
DWORD RunProgram(Machine& m, std::function<DWORD()> body) {
    platform::win32::Image image;
    image.path = u"C:\\Test\\probe.exe";
    m.RegisterProgramImage(image);
    std::shared_ptr<platform::win32::Process> process;
    platform::win32::ProcessStart start{u"probe.exe", {}, std::move(body)};
    if (m.Win32().StartProcess(start, &process) != 0 || !process->WaitForExit(1000))
        return 0xDEAD;
    return process->ExitCode();
}

struct Binding {
    const char16_t* library;
    const char* routine;
};

TEST(SystemLibrariesTest, ProgramsFindTheLibrariesAndTheirRoutines) {
    auto m = Machine::Create();
    const Binding bindings[] = {{u"user32.dll", "SetLayeredWindowAttributes"},
                                {u"USER32", "SetLayeredWindowAttributes"},
                                {u"msimg32.dll", "GradientFill"},
                                {u"msimg32.dll", "AlphaBlend"},
                                {u"msimg32.dll", "TransparentBlt"},
                                {u"kernel32.dll", "GetVersionExW"}};
    for (const Binding& b : bindings) {
        const DWORD found = RunProgram(*m, [&] {
            HMODULE library = LoadLibraryW(b.library);
            if (library == nullptr)
                return DWORD{1};
            const bool has = GetProcAddress(library, b.routine) != nullptr;
            const bool lacks = GetProcAddress(library, "NoSuchRoutine") == nullptr &&
                               GetLastError() == ERROR_PROC_NOT_FOUND;
            FreeLibrary(library);
            return has && lacks ? DWORD{0} : DWORD{2};
        });
        EXPECT_EQ(found, 0u) << platform::base::ToUtf8(b.library) << " " << b.routine;
    }
}

TEST(SystemLibrariesTest, GradientFillBoundAtRunTimeDraws) {
    auto m = Machine::Create();
    const DWORD drawn = RunProgram(*m, [] {
        HMODULE library = LoadLibraryW(u"msimg32.dll");
        using Gradient = BOOL (*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);
        auto fill = ExportedRoutine<Gradient>(GetProcAddress(library, "GradientFill"));
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateBitmap(8, 2, 1, 32, nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {8, 2, 0, 0, 0xFF00, 0}};
        GRADIENT_RECT r{0, 1};
        const BOOL ok = fill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H);
        const COLORREF left = GetPixel(dc, 0, 0), right = GetPixel(dc, 7, 0);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        FreeLibrary(library);
        return ok && GetRValue(left) > 200 && GetBValue(right) > 200 ? DWORD{0} : DWORD{1};
    });
    EXPECT_EQ(drawn, 0u);
}

TEST(SystemLibrariesTest, TheHelpProgramLendsItsHandCursor) {
    auto m = Machine::Create();
    const DWORD lent = RunProgram(*m, [] {
        WCHAR folder[MAX_PATH] = {};
        GetWindowsDirectoryW(folder, MAX_PATH);
        const std::u16string path = std::u16string(folder) + u"\\winhlp32.exe";
        HMODULE help = LoadLibraryW(path.c_str());
        if (help == nullptr)
            return DWORD{1};
        HCURSOR hand = LoadCursorW(help, MAKEINTRESOURCEW(106));
        HCURSOR copy = hand != nullptr ? CopyIcon(hand) : nullptr;
        FreeLibrary(help);
        ICONINFO info{};
        const bool ok = copy != nullptr && GetIconInfo(copy, &info) && !info.fIcon &&
                        info.xHotspot == 5 && info.yHotspot == 0;
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        DestroyCursor(copy);
        return ok ? DWORD{0} : DWORD{2};
    });
    EXPECT_EQ(lent, 0u);
}

TEST(SystemLibrariesTest, ALibraryLeftOutIsNotFoundAndTheProgramGoesOn) {
    auto m = Machine::Create();
    ASSERT_TRUE(m->Win32().Images().Remove(u"msimg32.dll"));
    const DWORD code = RunProgram(*m, [] {
        HMODULE library = LoadLibraryW(u"msimg32.dll");
        if (library != nullptr || GetLastError() != ERROR_MOD_NOT_FOUND)
            return DWORD{1};
        // The other libraries are still there.
        HMODULE user = LoadLibraryW(u"user32.dll");
        const bool user32 = user != nullptr;
        FreeLibrary(user);
        return user32 ? DWORD{7} : DWORD{2};
    });
    EXPECT_EQ(code, 7u);
}

} // namespace
} // namespace machine_test
