// Window classes: registration, lookup and their error codes.
#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::GuiTest;
using gui_test::RecordingProc;
using gui_test::RegisterRecordingClass;

class ClassTest : public GuiTest {};

// The order of the steps matters: the class must still have a window when the first unregistration
// is refused, and must have lost it before the second one succeeds.
TEST_F(ClassTest, RegistrationAndItsErrors) {
    RunBody(u"classes.exe", [] {
        const ATOM atom = RegisterRecordingClass(u"QxPlain", 16);
        // Atoms of named strings lie in the range from 0xC000 up, so a lower value would be an
        // integer atom, and 0 a failure.
        EXPECT_GE(atom, 0xC000);
        EXPECT_EQ(RegisterRecordingClass(u"qxplain"), 0) << "names ignore case";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        // MAKEINTATOM puts the atom into the pointer argument itself, so this looks the class up
        // without its name.
        EXPECT_EQ(GetClassInfoExW(nullptr, MAKEINTATOM(atom), &info), atom);
        EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
        EXPECT_EQ(info.cbWndExtra, 16);
        // RegisterRecordingClass leaves hInstance null, and the lookup must show the program's
        // module in its place.
        EXPECT_EQ(info.hInstance, GetModuleHandleW(nullptr)) << "null module is the program";

        // The upper-case spelling checks that creating a window ignores case as well, while
        // GetClassNameW below returns the name as it was registered.
        HWND hwnd = CreateWindowExW(0, u"QXPLAIN", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_NE(hwnd, nullptr);
        EXPECT_FALSE(UnregisterClassW(u"QxPlain", nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
        // Eight characters hold the seven of "QxPlain" and the terminator exactly; with a size of
        // 3, two characters and the terminator remain.
        WCHAR name[8];
        EXPECT_EQ(GetClassNameW(hwnd, name, 8), 7);
        EXPECT_EQ(std::u16string(name), u"QxPlain");
        EXPECT_EQ(GetClassNameW(hwnd, name, 3), 2) << "cut to the buffer, terminated";
        EXPECT_EQ(std::u16string(name), u"Qx");
        EXPECT_TRUE(DestroyWindow(hwnd));
        EXPECT_TRUE(UnregisterClassW(u"QxPlain", nullptr));
        // With the class gone, unregistering and creating a window both fail, but each with an
        // error code of its own.
        EXPECT_FALSE(UnregisterClassW(u"QxPlain", nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
        EXPECT_EQ(CreateWindowExW(0, u"QxPlain", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    });
}

TEST_F(ClassTest, DescriptionsTheRegistrationRefuses) {
    RunBody(u"classes.exe", [] {
        // `change` is a plain function pointer, which works because the lambdas in the table
        // capture nothing.
        struct Case {
            const char* what;
            void (*change)(WNDCLASSEXW&);
        };
        const Case cases[] = {
            {"a wrong record size", [](WNDCLASSEXW& wc) { wc.cbSize = 48; }},
            {"no window procedure", [](WNDCLASSEXW& wc) { wc.lpfnWndProc = nullptr; }},
            {"negative extra bytes", [](WNDCLASSEXW& wc) { wc.cbWndExtra = -1; }},
            {"a huge class extra", [](WNDCLASSEXW& wc) { wc.cbClsExtra = 0x7FFFFFFF; }},
            {"no name", [](WNDCLASSEXW& wc) { wc.lpszClassName = nullptr; }},
            {"an unknown atom as name", [](WNDCLASSEXW& wc) { wc.lpszClassName = MAKEINTATOM(5); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case starts from a fresh description with size, procedure and name filled in,
            // then spoils one field. A refusal can therefore be traced to that field and not to
            // what an earlier case left behind.
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = RecordingProc;
            wc.lpszClassName = u"QxRefused";
            c.change(wc);
            EXPECT_EQ(RegisterClassExW(&wc), 0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    });
}

// RunBody returns when its program has ended, so each registration here follows the end of the
// program before it. The third program reuses the first one's name: had its class survived,
// registering it again would return 0, as a duplicate does.
TEST_F(ClassTest, LocalClassesBelongToTheirProgramAndGoWithIt) {
    RunBody(u"first.exe", [] { EXPECT_NE(RegisterRecordingClass(u"QxLocal"), 0); });
    RunBody(u"second.exe", [] {
        EXPECT_EQ(CreateWindowExW(0, u"QxLocal", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr),
                  nullptr)
            << "another program does not see the class";
        EXPECT_NE(RegisterRecordingClass(u"QxLocal"), 0) << "it may register its own";
    });
    RunBody(u"first.exe", [] {
        EXPECT_NE(RegisterRecordingClass(u"QxLocal"), 0)
            << "a restarted program registers its class again";
    });
}

// Registering a message name again, in whatever case, gives back the first number, unlike a class
// name, where the second registration fails. An empty name yields 0 with an error.
TEST_F(ClassTest, RegisteredMessagesKeepTheirNumber) {
    RunBody(u"messages.exe", [] {
        const UINT first = RegisterWindowMessageW(u"QxTaskbarCreated");
        EXPECT_GE(first, 0xC000u);
        EXPECT_EQ(RegisterWindowMessageW(u"qxtaskbarcreated"), first);
        EXPECT_NE(RegisterWindowMessageW(u"QxOther"), first);
        EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    });
}

} // namespace
