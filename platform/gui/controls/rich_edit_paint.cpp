// Drawing rich text: each paragraph on its own line, runs of equal format in their own font,
// tabs to the paragraph's stops (or every half inch), centred or right-aligned paragraphs,
// links underlined in blue, and the selection while the control has the focus.
#include <algorithm>

#include "platform/gui/controls/rich_edit.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls::rich_edit {

namespace {

// The same inset serves as the left, right and top margin, and tab stops are also counted from it.
constexpr int kInset = 1;         // pixels between the border and the text
constexpr LONG kDefaultTab = 720; // twips
constexpr COLORREF kLinkColour = RGB(0, 0, 255);

// A twip is 1/1440 inch and the drawing assumes 96 pixels per inch, so 15 twips make one pixel.
// Multiplying before dividing keeps the precision, and the division drops the fraction: 200 twips
// give 19200 / 1440 = 13 pixels.
int Pixels(LONG twips) {
    return static_cast<int>(twips * 96 / 1440);
}

// Makes a new font on each call, which the caller must deselect and then delete. The negative
// height asks for character height rather than cell height, and the floor of 1 keeps tiny sizes
// from becoming 0, which CreateFontW would take as its default height.
HFONT FontOf(const RichFormat& f, bool link) {
    // An explicit weight wins over CFE_BOLD; with weight 0 the effect bit picks 700 or 400.
    const WORD weight = f.weight != 0 ? f.weight : (f.effects & CFE_BOLD) ? 700 : 400;
    return CreateFontW(-std::max(1, Pixels(f.height)), 0, 0, 0, weight,
                       (f.effects & CFE_ITALIC) != 0, (f.effects & CFE_UNDERLINE) != 0 || link,
                       (f.effects & CFE_STRIKEOUT) != 0, f.charset, 0, 0, DEFAULT_QUALITY, 0,
                       f.face.c_str());
}

// One run of a line, given as offsets into the whole text. A tab is a piece of its own, one
// character long. The width stays 0 until the measuring pass sets it, and the drawing pass then
// advances by it.
struct Piece {
    std::size_t start, end; // characters, without tabs
    bool tab = false;
    bool link = false;
    int width = 0;
};

bool InLink(const std::vector<std::pair<std::size_t, std::size_t>>& links, std::size_t i) {
    return std::any_of(links.begin(), links.end(),
                       [&](const auto& l) { return i >= l.first && i < l.second; });
}

// Takes the first stop, in list order, that lies strictly right of x, so a tab reached exactly at
// a stop moves on to the next one. Stops count from the inset, not from the paragraph's indent.
// Without a fitting stop the grid is 48 pixels: x = 1 gives 49, and x = 49 gives 97.
int NextTab(const RichParagraph& paragraph, int x) {
    for (LONG stop : paragraph.tabs)
        if (kInset + Pixels(stop) > x)
            return kInset + Pixels(stop);
    const int step = Pixels(kDefaultTab);
    return kInset + ((x - kInset) / step + 1) * step;
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> Links(const std::u16string& text) {
    static const std::u16string kStarts[] = {u"http://", u"https://", u"ftp://", u"mailto:",
                                             u"www."};
    std::vector<std::pair<std::size_t, std::size_t>> links;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t found = std::u16string::npos;
        for (const auto& start : kStarts) {
            const std::size_t at = text.find(start, i);
            // npos is the largest size_t value, so a prefix that is not found never wins the
            // minimum.
            found = std::min(found, at);
        }
        if (found == std::u16string::npos)
            break;
        std::size_t end = found;
        while (end < text.size() && text[end] != u' ' && text[end] != u'\t' && text[end] != u'\r')
            ++end;
        links.emplace_back(found, end);
        i = end;
    }
    return links;
}

// Each paragraph is walked twice: first to measure its pieces, then to draw them, because the
// baseline and the alignment shift depend on the whole line. The formats are indexed by character
// position without a check, so there must be one for each character of the text.
void Paint(HWND hwnd, HDC dc, const RichEditData& data) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const COLORREF back = data.background != CLR_INVALID
                              ? data.background
                              : GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    // Transparent mode keeps the text from painting its own background over the selection colour.
    SetBkMode(dc, TRANSPARENT);
    const auto links = data.autoLinks ? Links(data.text) : decltype(Links(data.text)){};
    // The caret may lie before the anchor, so the two are put in order first.
    const LONG selMin = std::min(data.anchor, data.caret),
               selMax = std::max(data.anchor, data.caret);
    int y = kInset;
    std::size_t start = 0;
    for (std::size_t p = 0; p < data.paragraphs.size() && y < client.bottom; ++p) {
        const RichParagraph& paragraph = data.paragraphs[p];
        // The last paragraph may lack its '\r'; it then ends with the text.
        std::size_t end = data.text.find(u'\r', start);
        if (end == std::u16string::npos)
            end = data.text.size();
        // Pieces of equal format and link state, split at tabs.
        std::vector<Piece> pieces;
        for (std::size_t i = start; i < end;) {
            if (data.text[i] == u'\t') {
                pieces.push_back(Piece{i, i + 1, true});
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            const bool link = InLink(links, i);
            while (j < end && data.text[j] != u'\t' && data.formats[j] == data.formats[i] &&
                   InLink(links, j) == link)
                ++j;
            pieces.push_back(Piece{i, j, false, link});
            i = j;
        }
        // Measure: the line's height and width.
        const RichFormat& first =
            start < data.formats.size() ? data.formats[start] : data.defaultFormat;
        // Ascent and descent grow separately, as the tallest parts may come from different fonts:
        // 12 over 3 beside 10 over 5 needs a line of 17, not 15.
        int ascent = 0, descent = 0;
        auto measure = [&](const TEXTMETRICW& m) {
            ascent = std::max<int>(ascent, m.tmAscent);
            descent = std::max<int>(descent, m.tmHeight - m.tmAscent);
        };
        {
            // The format at the paragraph's start is measured even without any pieces, so an empty
            // paragraph still has a height. At the very end of the text the default format stands
            // in.
            HFONT font = FontOf(first, false);
            HGDIOBJ old = SelectObject(dc, font);
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            measure(metrics);
            SelectObject(dc, old);
            DeleteObject(font);
        }
        const int left = kInset + Pixels(paragraph.startIndent);
        int x = left;
        for (Piece& piece : pieces) {
            if (piece.tab) {
                // A tab's width depends on where the text before it ended, so pieces must be
                // measured from left to right. Stops are applied as if the line were left-aligned;
                // the shift later moves the line as a whole.
                const int to = NextTab(paragraph, x);
                piece.width = to - x;
                x = to;
                continue;
            }
            HFONT font = FontOf(data.formats[piece.start], piece.link);
            HGDIOBJ old = SelectObject(dc, font);
            SIZE size{};
            GetTextExtentPoint32W(dc, data.text.c_str() + piece.start,
                                  static_cast<int>(piece.end - piece.start), &size);
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            measure(metrics);
            SelectObject(dc, old);
            DeleteObject(font);
            piece.width = size.cx;
            x += size.cx;
        }
        const int height = ascent + descent;
        const int right = client.right - kInset - Pixels(paragraph.rightIndent);
        // The shift is the free space, or half of it when centred: with left 1, right 201 and text
        // ending at 101 it is 100 or 50. A line too wide for the space stays at the left.
        int shift = 0;
        if (paragraph.alignment == PFA_CENTER)
            shift = std::max(0, (right - left - (x - left)) / 2);
        else if (paragraph.alignment == PFA_RIGHT)
            shift = std::max(0, right - x);
        // Draw.
        x = left + shift;
        for (const Piece& piece : pieces) {
            const bool selected = data.focus && static_cast<LONG>(piece.start) >= selMin &&
                                  static_cast<LONG>(piece.start) < selMax;
            if (selected) {
                const RECT r{x, y, x + piece.width, y + height};
                FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
            }
            if (!piece.tab) {
                const RichFormat& f = data.formats[piece.start];
                HFONT font = FontOf(f, piece.link);
                HGDIOBJ old = SelectObject(dc, font);
                // Later tests override earlier ones: link blue replaces the format's colour, the
                // highlight colour replaces both, and a disabled control is grey throughout.
                COLORREF ink =
                    (f.effects & CFE_AUTOCOLOR) ? GetSysColor(COLOR_WINDOWTEXT) : f.colour;
                if (piece.link)
                    ink = kLinkColour;
                if (selected)
                    ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
                if (!enabled)
                    ink = GetSysColor(COLOR_GRAYTEXT);
                SetTextColor(dc, ink);
                // TextOutW is given the top of the character cell, so each run moves down by the
                // difference in ascent: a run with ascent 12 on a line with ascent 16 starts 4
                // pixels lower.
                TEXTMETRICW metrics{};
                GetTextMetricsW(dc, &metrics);
                // Runs share the line's baseline.
                TextOutW(dc, x, y + ascent - metrics.tmAscent, data.text.c_str() + piece.start,
                         static_cast<int>(piece.end - piece.start));
                // The font must leave the device context before it is deleted.
                SelectObject(dc, old);
                DeleteObject(font);
            }
            x += piece.width;
        }
        y += height;
        // Steps over the '\r' to the next paragraph's first character.
        start = end + 1;
    }
}

} // namespace platform::gui::controls::rich_edit
