// A skinned container for the controls of a test: a top-level window whose background is a
// known pattern in a CCoolBitmap, handed to its children through WM_COOL_GETBKBITMAP and
// WM_COOL_GETBKRECT; it records the commands and message strings it receives.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "panel/skin/cool_addon.h"
#include "panel/skin/cool_bitmap.h"

namespace skin_test {

class Backdrop : public CWnd, public CCoolAddOn {
public:
    // A visible popup window of the size at (0, 0), painted with Pattern().
    BOOL Make(int width, int height);
    // The pattern's colour at a client point (shifted by `tint` after Repaint).
    COLORREF PatternAt(int x, int y) const;
    // Draws the pattern again with another tint (the children are not told).
    void Repaint(int tint);
    // Draws the background with `painter` instead of the pattern.
    void Repaint(const std::function<void(CDC& dc, const RECT& client)>& painter);

    BOOL GetBkBitmap(CCoolBitmap** ppBitmap) override;
    BOOL GetBkRect(LPRECT lpRect) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    struct Command {
        WORD id, code;
        HWND from;
    };
    std::vector<Command> commands;
    std::vector<std::pair<WPARAM, LPARAM>> messageStrings;
    bool answerBackground = true;

private:
    std::unique_ptr<CCoolBitmap> background_;
    int tint_ = 0;
};

} // namespace skin_test
