// Captures of windows and of the whole screen at any moment of virtual time, as PNG files,
// and comparison of a capture with a reference image within a tolerance.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/gdi/surface.h"
#include "platform/gui/gdi/windef.h"

namespace platform::gui::capture {

// A window's pixels (its whole rectangle, frame included); null for a window that is not on
// a surface.
std::unique_ptr<gdi::Surface> CaptureWindow(HWND hwnd);
// The screen as a person sees it.
std::unique_ptr<gdi::Surface> CaptureScreen();
bool SavePng(const gdi::Surface& surface, const std::string& path);

struct Difference {
    bool sameSize = true;
    long differing = 0; // pixels with a channel further apart than the tolerance
    int largest = 0;    // the largest channel difference seen
};
Difference Compare(const gdi::Surface& a, const gdi::Surface& b, int tolerance);

// Compares with the reference PNG: at most `allowed` pixels may differ by more than
// `tolerance` in a channel. On a mismatch (or a missing reference) the capture is written to
// the temporary folder as "<reference name>.actual.png" and `report` says what differed and
// where the capture is.
bool MatchesReference(const gdi::Surface& capture, const std::string& referencePath, int tolerance,
                      long allowed, std::string* report);

} // namespace platform::gui::capture
