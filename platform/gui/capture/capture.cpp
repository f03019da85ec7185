#include "platform/gui/capture/capture.h"

#include <cstdlib>
#include <filesystem>

#include "platform/gui/gdi/png_file.h"
#include "platform/gui/paint/compose.h"

namespace platform::gui::capture {

std::unique_ptr<gdi::Surface> CaptureWindow(HWND hwnd) {
    return paint::CopyWindow(hwnd);
}

std::unique_ptr<gdi::Surface> CaptureScreen() {
    return paint::ComposeScreen();
}

bool SavePng(const gdi::Surface& surface, const std::string& path) {
    return gdi::WritePng(surface, path);
}

Difference Compare(const gdi::Surface& a, const gdi::Surface& b, int tolerance) {
    Difference d;
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Mono() || b.Mono()) {
        d.sameSize = false;
        return d;
    }
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const gdi::Pixel p = a.Get(x, y), q = b.Get(x, y);
            int worst = 0;
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                                 static_cast<int>((q >> shift) & 0xFF)));
            d.largest = std::max(d.largest, worst);
            if (worst > tolerance)
                ++d.differing;
        }
    return d;
}

bool MatchesReference(const gdi::Surface& capture, const std::string& referencePath, int tolerance,
                      long allowed, std::string* report) {
    const auto reference = gdi::ReadPng(referencePath);
    std::string why;
    bool ok = false;
    if (!reference) {
        why = "no reference image " + referencePath;
    } else {
        const Difference d = Compare(capture, *reference, tolerance);
        if (!d.sameSize) {
            why = "size " + std::to_string(capture.Width()) + "x" +
                  std::to_string(capture.Height()) + " against " +
                  std::to_string(reference->Width()) + "x" + std::to_string(reference->Height());
        } else if (d.differing > allowed) {
            why = std::to_string(d.differing) + " pixels differ (largest channel difference " +
                  std::to_string(d.largest) + ")";
        } else {
            ok = true;
        }
    }
    if (!ok) {
        const std::string actual =
            (std::filesystem::temp_directory_path() /
             (std::filesystem::path(referencePath).stem().string() + ".actual.png"))
                .string();
        gdi::WritePng(capture, actual);
        why += "; the capture is in " + actual;
    }
    if (report)
        *report = why;
    return ok;
}

} // namespace platform::gui::capture
