// The frame's position kept per user: the rule that keeps a rectangle on the screen (off-screen
// edges, too small a window, a stored position plus size beyond 32 bits), what the tool reads
// at its start, and what it writes when it is closed or minimised.
#include <gtest/gtest.h>

#include "diag/tests/spy_machine.h"
#include "diag/window_position.h"

namespace {

using spy_test::SpyMachineTest;

constexpr LONG kWidth = 1024;
constexpr LONG kHeight = 768;

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WindowPosition, AWindowIsKeptOnTheScreenAndAtLeast50PixelsLarge) {
    struct Case {
        const char* what;
        LONGLONG left, top, right, bottom;
        RECT expected;
    };
    const LONGLONG big = 0x7FFFFFF0;
    const Case cases[] = {
        {"on the screen", 100, 80, 700, 600, {100, 80, 700, 600}},
        {"left of the screen", -200, 80, 400, 600, {0, 80, 400, 600}},
        {"right of the screen", 2000, 80, 2600, 600, {974, 80, 1024, 600}},
        {"below the screen", 100, 900, 700, 1500, {100, 718, 700, 768}},
        {"wider than the screen", -10, -10, 5000, 5000, {0, 0, 1024, 768}},
        {"too narrow", 100, 100, 120, 300, {487, 359, 537, 409}},
        {"too low", 100, 100, 400, 140, {487, 359, 537, 409}},
        {"a negative size", 100, 100, 100 - 500, 400, {487, 359, 537, 409}},
        {"far above and left", -5000, -5000, -4000, -4000, {0, 0, 50, 50}},
        // A position and size near 2^31 each: their sum needs more than 32 bits.
        {"position plus size beyond 32 bits",
         big,
         big,
         big + big,
         big + big,
         {974, 718, 1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RECT r = ClampWindowRect(c.left, c.top, c.right, c.bottom, kWidth, kHeight);
        EXPECT_TRUE(Same(r, c.expected))
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

class SpyWindowTest : public SpyMachineTest {
protected:
    static constexpr const char16_t* kKey = u"Software\\Halvenor\\ZENTOR\\spy";

    // Writes the four values (a missing one when `count` is less than four).
    void Store(LONG x, LONG y, LONG w, LONG h, int count = 4) {
        Run(u"regwrite.exe", [&] {
            HKEY key = nullptr;
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            const LONG values[4] = {x, y, w, h};
            const char16_t* names[4] = {u"PosX", u"PosY", u"Width", u"Height"};
            for (int i = 0; i < 4; ++i) {
                if (i < count)
                    RegSetValueExW(key, names[i], 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&values[i]), 4);
                else
                    RegDeleteValueW(key, names[i]);
            }
            RegCloseKey(key);
            return 0u;
        });
    }
    // The stored rectangle; false when a value is missing.
    bool Stored(RECT* rect) {
        bool read = false;
        Run(u"regread.exe", [&] {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
                return 0u;
            LONG values[4] = {};
            const char16_t* names[4] = {u"PosX", u"PosY", u"Width", u"Height"};
            read = true;
            for (int i = 0; i < 4; ++i) {
                DWORD type = 0, size = 4;
                read =
                    read &&
                    RegQueryValueExW(key, names[i], nullptr, &type,
                                     reinterpret_cast<BYTE*>(&values[i]), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD;
            }
            RegCloseKey(key);
            *rect = RECT{values[0], values[1], values[0] + values[2], values[1] + values[3]};
            return 0u;
        });
        return read;
    }
    RECT FrameRect() {
        RECT r{};
        Look([&](HWND frame) { ::GetWindowRect(frame, &r); });
        return r;
    }
};

TEST_F(SpyWindowTest, WithoutStoredValuesTheFrameKeepsItsPlaceAndSavesItOnClose) {
    RECT stored{};
    ASSERT_FALSE(Stored(&stored));
    ASSERT_TRUE(StartSpy());
    const RECT made = FrameRect();
    EXPECT_GT(made.right - made.left, 50);
    Look([](HWND frame) {
        MINMAXINFO info{};
        ::SendMessageW(frame, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, 550);
        EXPECT_EQ(info.ptMinTrackSize.y, 550);
    });
    EXPECT_EQ(CloseSpy(), 1u);
    ASSERT_TRUE(Stored(&stored));
    EXPECT_TRUE(Same(stored, made));
}

TEST_F(SpyWindowTest, StoredValuesAreReadBackKeptOnTheScreen) {
    struct Case {
        const char* what;
        LONG x, y, w, h;
        int count;
        RECT expected; // all zero: where the frame was made
    };
    const Case cases[] = {
        {"as stored", 40, 30, 600, 560, 4, {40, 30, 640, 590}},
        {"left of the screen", -200, 30, 600, 560, 4, {0, 30, 400, 590}},
        {"right of the screen", 1500, 30, 600, 560, 4, {974, 30, 1024, 590}},
        {"a position and size beyond 32 bits",
         0x7FFFFFF0,
         10,
         0x7FFFFFF0,
         600,
         4,
         {974, 10, 1024, 610}},
        {"a missing height", 40, 30, 600, 560, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(c.x, c.y, c.w, c.h, c.count);
        ASSERT_TRUE(StartSpy());
        const RECT r = FrameRect();
        if (c.expected.right != 0)
            EXPECT_TRUE(Same(r, c.expected))
                << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        else
            EXPECT_GT(r.right - r.left, 50) << "made at its default place";
        Look([](HWND frame) { EXPECT_TRUE(::IsWindowVisible(frame)); });
        EXPECT_EQ(CloseSpy(), 1u);
    }
}

// The rectangle kept when the frame is minimised stays when it is closed minimised, and is
// where the next start puts the frame.
TEST_F(SpyWindowTest, AMinimisedFrameClosedKeepsTheRectangleOfTheMoment) {
    ASSERT_TRUE(StartSpy());
    Look([](HWND frame) {
        ::SetWindowPos(frame, nullptr, 60, 50, 620, 580, SWP_NOZORDER);
        ::SendMessageW(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_TRUE(::IsIconic(frame));
    });
    RECT stored{};
    ASSERT_TRUE(Stored(&stored)) << "saved when minimised";
    EXPECT_TRUE(Same(stored, RECT{60, 50, 680, 630}));
    Store(1, 2, 600, 600); // changed meanwhile: a close while minimised writes nothing
    EXPECT_EQ(CloseSpy(), 1u);
    ASSERT_TRUE(Stored(&stored));
    EXPECT_TRUE(Same(stored, RECT{1, 2, 601, 602}));

    Store(60, 50, 620, 580);
    ASSERT_TRUE(StartSpy());
    const RECT r = FrameRect();
    EXPECT_TRUE(Same(r, RECT{60, 50, 680, 630}))
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(CloseSpy(), 1u);
}

} // namespace
