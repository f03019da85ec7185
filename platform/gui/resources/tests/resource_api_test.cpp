// A program reads the resources compiled from its script: raw resources by type, name and
// language, strings in the thread's language, bitmaps, icons and version information.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "platform/gui/gdi/tests/gdi_fixture.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/resources/winver.h"
#include "platform/gui/tests/gui_fixture.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

// Runs small programs against images registered with compiled resources and checks what the
// resource, string, bitmap, icon and version calls give them. Each test registers its images first
// and then runs its body as the program, so a null module means that program's own image. The
// sample's resources come from SampleResources, and the expected texts, sizes and colours have to
// agree with its script. Other images carry no resources or broken ones, to reach the failure
// paths.
std::span<const unsigned char> SampleResources();

namespace {

// Registers images under C:\Test and runs test bodies as programs started from them.
class ResourceApiTest : public gui_test::GuiTest {
protected:
    // The sample program, "C:\Test\sample.exe", with the compiled sample script.
    void Register(std::u16string name, std::span<const BYTE> resources) {
        platform::win32::Image image;
        image.path = u"C:\\Test\\" + name;
        image.resources = resources;
        win32_.Images().Register(image);
    }
    // The image has to be registered before the body runs, since the program is started by that
    // name.
    void RunSample(std::function<void()> body) {
        Register(u"sample.exe", SampleResources());
        RunBody(u"sample.exe", std::move(body));
    }
};

// Covers the raw path from finding to loading, locking and sizing, then the error for each kind of
// miss, and last a handle that did not come from a find call.
TEST_F(ResourceApiTest, RawResourcesAreFoundByTypeNameAndLanguage) {
    RunSample([] {
        HMODULE self = GetModuleHandleW(nullptr);
        // Names are matched without case; "#5" is the number 5.
        for (LPCWSTR name : {u"DRV_IFACE_GUID_RESOURCE", u"drv_iface_guid_resource"}) {
            HRSRC found = FindResourceW(self, name, RT_RCDATA);
            ASSERT_NE(found, nullptr);
            HGLOBAL loaded = LoadResource(self, found);
            const auto* text = static_cast<const WCHAR*>(LockResource(loaded));
            ASSERT_NE(text, nullptr);
            // The 38 characters of the text and its terminating zero, two bytes each. The
            // comparison below relies on that zero to find the end.
            EXPECT_EQ(SizeofResource(self, found), 39u * 2);
            EXPECT_EQ(std::u16string_view(text), u"{5D6C3F2A-1B8E-4C7D-9A0F-2E4B6C8D0A1F}");
        }
        HRSRC five = FindResourceW(nullptr, u"#5", RT_RCDATA);
        ASSERT_NE(five, nullptr);
        // Three 16-bit numbers, 1, 2 and 3, low byte first.
        const BYTE expected[] = {1, 0, 2, 0, 3, 0};
        EXPECT_EQ(SizeofResource(nullptr, five), sizeof expected);
        EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, five)), expected, sizeof expected),
                  0);

        // Each row fails one step later or earlier than the others: the type exists but not the
        // name, the type itself is absent, or type and name exist but not in that language.
        struct Miss {
            LPCWSTR type;
            LPCWSTR name;
            WORD language;
            DWORD error;
        } misses[] = {
            {RT_RCDATA, MAKEINTRESOURCEW(6), 0x0409, ERROR_RESOURCE_NAME_NOT_FOUND},
            {RT_CURSOR, MAKEINTRESOURCEW(5), 0x0409, ERROR_RESOURCE_TYPE_NOT_FOUND},
            {RT_RCDATA, MAKEINTRESOURCEW(5), 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},
        };
        for (const auto& m : misses) {
            // Cleared before each call, so that an error left by the row before cannot pass for
            // this one's.
            SetLastError(0);
            EXPECT_EQ(FindResourceExW(self, m.type, m.name, m.language), nullptr);
            EXPECT_EQ(GetLastError(), m.error);
        }
        // Block 9 holds the string ids 128 to 143. An exact language match proves that the sample
        // has a German block, which the string test depends on.
        EXPECT_NE(FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(9), 0x0407), nullptr);
        SetLastError(0);
        // FindResourceW takes the name before the type, the reverse of FindResourceExW above.
        EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(6), RT_RCDATA), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
        // A handle that is no resource of the module is refused.
        int notAResource = 0;
        EXPECT_EQ(LoadResource(self, reinterpret_cast<HRSRC>(&notAResource)), nullptr);
        EXPECT_EQ(SizeofResource(self, reinterpret_cast<HRSRC>(&notAResource)), 0u);
    });
}

// Covers reading strings with room to spare, cut short, missing and by pointer, and then how the
// thread's language picks the block.
TEST_F(ResourceApiTest, StringsComeInTheThreadsLanguageAndAreCutToTheBuffer) {
    RunSample([] {
        WCHAR buffer[64];
        EXPECT_EQ(GetThreadUILanguage(), 0x0409);
        EXPECT_EQ(LoadStringW(nullptr, 130, buffer, 64), 12);
        EXPECT_EQ(std::u16string_view(buffer), u"Quintara USB");
        // 57345 is 0xE001, so this is slot 1 of block 0xE01; large ids within 16 bits must work
        // too. The line break counts as one character.
        EXPECT_EQ(LoadStringW(nullptr, 57345, buffer, 64), 14);
        EXPECT_EQ(std::u16string_view(buffer), u"Ready\nline two");
        // Cut to the buffer, always terminated.
        EXPECT_EQ(LoadStringW(nullptr, 130, buffer, 5), 4);
        EXPECT_EQ(std::u16string_view(buffer), u"Quin");
        // A missing string leaves an empty text.
        EXPECT_EQ(LoadStringW(nullptr, 129, buffer, 64), 0);
        EXPECT_EQ(buffer[0], 0);
        // Id 129 shares block 9 with 130, so that miss is an empty slot; id 4000 falls into
        // another block, 4000 / 16 + 1 = 251.
        EXPECT_EQ(LoadStringW(nullptr, 4000, buffer, 64), 0);
        EXPECT_EQ(buffer[0], 0);
        // With no length, a pointer to the text in the resource (not terminated).
        const WCHAR* text = nullptr;
        // The address of the pointer is passed as if it were the buffer, and the call stores the
        // text's address there.
        EXPECT_EQ(LoadStringW(nullptr, 130, reinterpret_cast<LPWSTR>(&text), 0), 12);
        ASSERT_NE(text, nullptr);
        // The length must be given, because the next string's length follows the text directly in
        // the block.
        EXPECT_EQ(std::u16string_view(text, 12), u"Quintara USB");

        // German: the German block; a string only the English block has is not taken from
        // it, since the block of the preferred language is the one found.
        EXPECT_EQ(SetThreadUILanguage(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)), 0x0407);
        EXPECT_EQ(LoadStringW(nullptr, 130, buffer, 64), 22);
        EXPECT_EQ(std::u16string_view(buffer), u"Quintara USB (Deutsch)");
        EXPECT_EQ(LoadStringW(nullptr, 131, buffer, 64), 0);
        // French has no block: US English is next.
        SetThreadUILanguage(MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH));
        EXPECT_EQ(LoadStringW(nullptr, 131, buffer, 64), 15);
        EXPECT_EQ(std::u16string_view(buffer), u"Only in English");
        SetThreadUILanguage(0x0409);
    });
}

// Checks that a bitmap keeps its size and row order, and that an icon group yields the image of
// the size asked for, with its transparency intact.
TEST_F(ResourceApiTest, BitmapsAndIconsLoadFromTheResources) {
    RunSample([] {
        HINSTANCE self = GetModuleHandleW(nullptr);
        HBITMAP lamp = LoadBitmapW(self, MAKEINTRESOURCEW(132));
        ASSERT_NE(lamp, nullptr);
        BITMAP info{};
        ASSERT_EQ(GetObjectW(lamp, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmWidth, 4);
        EXPECT_EQ(info.bmHeight, 3);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, lamp);
        // The file's rows are bottom-up: its first row (red, green, blue, white) is the
        // bottom one.
        EXPECT_EQ(GetPixel(dc, 0, 2), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 3, 2), RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 255, 0));
        // The bitmap has to leave the device context before it is deleted, as GDI does not delete
        // a bitmap that is still selected.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(lamp);
        EXPECT_EQ(LoadBitmapW(self, MAKEINTRESOURCEW(133)), nullptr);

        // The icon of the standard size is the 32 x 32 image; 16 x 16 is asked for by size.
        struct Case {
            // The centre colour differs between the two images, so a 32 x 32 image scaled down to
            // 16 x 16 would not pass.
            int size;
            COLORREF centre;
        } cases[] = {{32, RGB(250, 182, 107)}, {16, RGB(0, 120, 180)}};
        for (const auto& c : cases) {
            HICON icon = c.size == 32 ? LoadIconW(self, MAKEINTRESOURCEW(128))
                                      : static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(128),
                                                                      IMAGE_ICON, 16, 16, 0));
            ASSERT_NE(icon, nullptr) << c.size;
            ICONINFO iconInfo{};
            ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
            BITMAP colour{};
            GetObjectW(iconInfo.hbmColor, sizeof colour, &colour);
            EXPECT_EQ(colour.bmWidth, c.size);
            // GetIconInfo makes copies of both bitmaps, and the caller has to delete them.
            DeleteObject(iconInfo.hbmColor);
            DeleteObject(iconInfo.hbmMask);
            gdi_test::Canvas canvas(c.size, c.size, RGB(1, 2, 3));
            // With width and height 0 and no DI_DEFAULTSIZE flag, the icon is drawn at its own
            // size, which fills the canvas.
            DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
            EXPECT_EQ(canvas.At(c.size / 2, c.size / 2), c.centre);
            EXPECT_EQ(canvas.At(0, 0), RGB(1, 2, 3)) << "the transparent border shows through";
            DestroyIcon(icon);
        }
        EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(129)), nullptr);
    });
}

// Follows the usual order of size, copy and query, then repeats the query on a copy cut short, and
// ends with the two ways a file can have no version information.
TEST_F(ResourceApiTest, VersionInformationOfAnImageFile) {
    // An image that exists but has no resources, so that its error can be told from that of a file
    // that does not exist.
    Register(u"plain.exe", {});
    RunSample([] {
        LPCWSTR path = u"C:\\Test\\sample.exe";
        // Starts at a value other than 0 to show that the call clears it.
        DWORD handle = 7;
        const DWORD size = GetFileVersionInfoSizeW(path, &handle);
        EXPECT_EQ(handle, 0u);
        // The fixed part alone takes 52 bytes, and the block also holds node headers and keys.
        ASSERT_GT(size, 52u);
        std::vector<BYTE> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
        EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
        // Each half packs two numbers, the higher one in the upper 16 bits: together they read
        // 1.35.16.0.
        EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 35);
        EXPECT_EQ(fixed->dwFileVersionLS, 16u << 16);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                                   reinterpret_cast<LPVOID*>(&translation), &length));
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(translation[0], 0x409);
        // Language 0x0409 and code page 1200, which is 0x04B0, form the key 040904b0 used in the
        // query below.
        EXPECT_EQ(translation[1], 1200);
        WCHAR* product = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductName",
                                   reinterpret_cast<LPVOID*>(&product), &length));
        EXPECT_EQ(std::u16string_view(product), u"Quintara");
        EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Nothing",
                                    reinterpret_cast<LPVOID*>(&product), &length));

        // A short copy holds what fits, and lookups stay inside it.
        std::vector<BYTE> part(120);
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(part.size()), part.data()));
        EXPECT_TRUE(VerQueryValueW(part.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
        EXPECT_FALSE(VerQueryValueW(part.data(), u"\\VarFileInfo\\Translation",
                                    reinterpret_cast<LPVOID*>(&translation), &length));

        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Test\\plain.exe", nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Test\\nothere.exe", nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
}

TEST_F(ResourceApiTest, MalformedResourcesAreRefusedWhole) {
    // The second number, a header size of 0x7FFFFFFF, is far beyond the 12 bytes present, so
    // parsing stops at the first entry.
    static const BYTE garbage[] = {0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
    Register(u"broken.exe", garbage);
    RunBody(u"broken.exe", [] {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_RCDATA), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
        // The first character is set so that the terminator written for a missing string can be
        // seen.
        WCHAR buffer[8] = {u'x'};
        EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0);
        EXPECT_EQ(buffer[0], 0);
    });
}

} // namespace
