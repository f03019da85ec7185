// The rich-edit control ("RichEdit20W", "RichEdit20A") in the subset the programs use: text
// whose characters carry their own format (face, size, weight, effects, colour), paragraphs
// with indents, tab stops and alignment, a background colour, selections by character
// position, and links found in the text drawn as links. Lines are the text's paragraphs
// (no wrapping).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/control_common.h"
#include "platform/gui/controls/richedit.h"

namespace platform::gui::controls {

struct RichFormat {
    DWORD effects = CFE_AUTOCOLOR;
    LONG height = 200; // twips
    COLORREF colour = 0;
    std::u16string face = u"MS Shell Dlg";
    WORD weight = 0; // 0: from CFE_BOLD
    BYTE charset = 1;
    bool operator==(const RichFormat&) const = default;
};

struct RichParagraph {
    LONG startIndent = 0, rightIndent = 0, offset = 0; // twips
    WORD alignment = PFA_LEFT;
    std::vector<LONG> tabs; // twips
};

struct RichEditData : WindowLayerData {
    std::u16string text;                   // paragraphs end with '\r'
    std::vector<RichFormat> formats;       // one per character of `text`
    std::vector<RichParagraph> paragraphs; // one per paragraph
    RichFormat defaultFormat;
    LONG anchor = 0, caret = 0;
    COLORREF background = CLR_INVALID; // CLR_INVALID: the window colour
    bool autoLinks = false;
    DWORD eventMask = 0;
    LONG limit = 32767;
    HFONT font = nullptr;
    bool focus = false;
};

LRESULT RichEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace rich_edit {
// [start, end) of each link in the text: "http://", "https://", "ftp://", "mailto:",
// "www." up to the next blank.
std::vector<std::pair<std::size_t, std::size_t>> Links(const std::u16string& text);
void Paint(HWND hwnd, HDC dc, const RichEditData& data);
} // namespace rich_edit

} // namespace platform::gui::controls
