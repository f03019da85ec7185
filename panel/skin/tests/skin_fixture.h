// The skin tests' machine: the painting, input, dialog and control layers with a test program,
// and the system libraries the toolkit binds at run time ("msimg32.dll" with its three drawing
// routines, "user32.dll" with SetLayeredWindowAttributes), each of which a test can leave out.
// The msimg32 stand-in here records the vertices of every GradientFill before drawing them.
#pragma once

#include <functional>
#include <vector>

#include "platform/gui/dialogs/tests/dialog_fixture.h"
#include "platform/win32/os_profile.h"

namespace skin_test {

// What the recording GradientFill was given, call by call.
struct GradientCall {
    std::vector<TRIVERTEX> vertices;
    std::vector<ULONG> mesh; // two or three indexes per element
    ULONG mode = 0;
};
std::vector<GradientCall>& GradientCalls();

struct Libraries {
    bool msimg32 = true;
    bool user32 = true;
    // msimg32 with GradientFill only (a library that lacks the other two entries).
    bool msimg32GradientOnly = false;
};

class SkinTest : public dialog_test::DialogTest {
protected:
    void SetUp() override;
    // Registers the libraries the machine has (call before the program runs).
    void UseLibraries(Libraries libraries);
    // The system a program sees (its version level decides the drawing paths).
    void UseSystem(DWORD platformId, DWORD major, DWORD minor);
    void RunSkin(std::function<void()> body) { RunBody(u"skin.exe", std::move(body)); }
};

// A top-level window of a plain class for the controls of a test; pumped until painted.
HWND MakeHost(int width, int height, COLORREF background = RGB(20, 24, 32));
// Handles what is waiting and lets the machine's clock run.
void Settle(HWND window);
// The pixel of a window's capture at a client point of `child` (or of the window itself).
COLORREF CapturedPixel(HWND top, HWND child, int x, int y);

} // namespace skin_test
