/*
 * Keeps the text of a rich edit control together with a format for each character and a format for
 * each paragraph, and answers the window messages that read or change them. Incoming text has its
 * line ends turned into single '\r' characters, then SetText or Replace stores it and keeps the
 * two format lists in step: as many formats as characters, and one paragraph more than there are
 * '\r'. The other functions index the lists on the strength of that rule. The selection is an
 * anchor and a caret in either order, so readers take the smaller and the larger. Changes
 * invalidate the window, and WM_PAINT hands the data to the painter.
 */
#include "platform/gui/controls/rich_edit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// The highest text limit a program can set, 4194304 characters, which leaves positions well within
// a LONG.
constexpr LONG kMaxLimit = 1 << 22;

LONG Length(const RichEditData& data) {
    return static_cast<LONG>(data.text.size());
}

// Line ends become the control's own '\r'.
std::u16string Normalised(const char16_t* text, std::size_t length) {
    // The '\r' of a "\r\n" pair is skipped and its '\n' then becomes the '\r', so "a\r\nb" and
    // "a\nb" both give "a\rb", and a lone '\r' stays. A line end therefore counts as one position
    // in selections and ranges. The result is never longer than the input.
    std::u16string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == u'\r' && i + 1 < length && text[i + 1] == u'\n')
            ++i;
        out.push_back(text[i] == u'\n' ? u'\r' : text[i]);
    }
    return out;
}

// The text as WM_GETTEXT gives it: paragraphs end with "\r\n".
std::u16string Outward(const std::u16string& text) {
    // Adds the '\n' that Normalised took away, so "ab\rcd" of 5 characters goes out as 6.
    // Positions in this text do not match the control's own positions once a line end has passed.
    std::u16string out;
    out.reserve(text.size() + 16);
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'\r')
            out.push_back(u'\n');
    }
    return out;
}

// The number of '\r' before cp. In "ab\rcd", position 2, on the '\r' itself, is still paragraph 0,
// and position 3 is paragraph 1. Out of range positions are clamped, so the result is a valid
// index into the paragraph list.
std::size_t ParagraphOf(const RichEditData& data, LONG cp) {
    const auto end = data.text.begin() + std::clamp<LONG>(cp, 0, Length(data));
    return static_cast<std::size_t>(std::count(data.text.begin(), end, u'\r'));
}

// Position after the '\r' that closes the paragraph before: in "ab\rcd", paragraph 1 starts at 3.
// Answers -1 when the text has no such paragraph, which callers passing on an unchecked number
// have to expect.
LONG ParagraphStart(const RichEditData& data, std::size_t paragraph) {
    if (paragraph == 0)
        return 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < data.text.size(); ++i)
        if (data.text[i] == u'\r' && ++seen == paragraph)
            return static_cast<LONG>(i + 1);
    return -1;
}

// Replaces [from, to) with text in the format of the character at `from`, keeping the
// paragraph list in step (a new paragraph takes the format of the one it was split from).
void Replace(RichEditData& data, LONG from, LONG to, const std::u16string& text) {
    from = std::clamp<LONG>(from, 0, Length(data));
    to = std::clamp<LONG>(to, from, Length(data));
    // At the end of the text there is no character at from, so the one before it lends its format,
    // and an empty text uses the default. The format is a copy because the list it comes from is
    // changed below.
    const RichFormat format = from < Length(data) ? data.formats[static_cast<std::size_t>(from)]
                              : from > 0          ? data.formats[static_cast<std::size_t>(from - 1)]
                                                  : data.defaultFormat;
    // The paragraph and both counts are taken while the old text is still there. In "ab\rcd",
    // replacing [1, 4) with "X" finds paragraph 0, one '\r' removed and none added; the text
    // becomes "aXd" with 3 formats and 1 paragraph.
    const std::size_t paragraph = ParagraphOf(data, from);
    const auto removed = std::count(data.text.begin() + from, data.text.begin() + to, u'\r');
    const auto added = std::count(text.begin(), text.end(), u'\r');
    data.text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), text);
    data.formats.erase(data.formats.begin() + from, data.formats.begin() + to);
    data.formats.insert(data.formats.begin() + from, text.size(), format);
    // A copy, since inserting into the list may move its elements. The paragraph holding from
    // survives, and those behind it are removed or added to match the '\r' counts. Anchor and
    // caret are not adjusted here; the caller has to set them.
    const RichParagraph kept = data.paragraphs[paragraph];
    data.paragraphs.erase(data.paragraphs.begin() + static_cast<std::ptrdiff_t>(paragraph) + 1,
                          data.paragraphs.begin() + static_cast<std::ptrdiff_t>(paragraph) + 1 +
                              removed);
    data.paragraphs.insert(data.paragraphs.begin() + static_cast<std::ptrdiff_t>(paragraph) + 1,
                           static_cast<std::size_t>(added), kept);
}

// Replaces the whole content. Expects text that has been through Normalised, because paragraphs
// are counted by '\r' alone. Characters take the default format, while the new paragraphs all take
// the format of the old first one. The selection goes back to the start, as old positions may lie
// past the new end.
void SetText(RichEditData& data, const std::u16string& text) {
    data.text = text;
    data.formats.assign(text.size(), data.defaultFormat);
    data.paragraphs.assign(static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\r')) +
                               1,
                           data.paragraphs.empty() ? RichParagraph{} : data.paragraphs.front());
    data.anchor = data.caret = 0;
}

// Applies the fields of `mask` from a format record to a format.
void Apply(RichFormat& f, const CHARFORMAT2W& in, bool second) {
    const DWORD mask = in.dwMask;
    constexpr DWORD kEffects =
        CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK;
    // Only effects named in the mask change, and they may be switched off as well as on: a mask of
    // CFM_BOLD with no effects clears bold and leaves italic as it was.
    f.effects = (f.effects & ~(mask & kEffects)) | (in.dwEffects & mask & kEffects);
    // The automatic colour flag travels with the colour, so setting a plain colour also ends the
    // automatic one.
    if (mask & CFM_COLOR) {
        f.effects = (f.effects & ~CFE_AUTOCOLOR) | (in.dwEffects & CFE_AUTOCOLOR);
        f.colour = in.crTextColor;
    }
    // Heights are in twips, 20 to a point, so this keeps them between 1 point and 4 inches.
    if (mask & CFM_SIZE)
        f.height = std::clamp<LONG>(in.yHeight, 20, 1440 * 4);
    if (mask & CFM_FACE) {
        // Stops at the array's end as well, for a name that fills it without a terminator.
        std::size_t n = 0;
        while (n < LF_FACESIZE && in.szFaceName[n] != 0)
            ++n;
        f.face.assign(in.szFaceName, n);
    }
    if (mask & CFM_CHARSET)
        f.charset = in.bCharSet;
    // A weight of 0 means that bold alone decides, as Describe reads it. Changing bold without
    // giving a weight therefore drops an earlier weight, which would otherwise go on contradicting
    // the flag.
    if (second && (mask & CFM_WEIGHT))
        f.weight = in.wWeight;
    else if (mask & CFM_BOLD)
        f.weight = 0;
}

// Fills a caller's record and sets the mask to the fields that were written. The weight lies
// beyond the end of the shorter record, so it is written only when second is true; a stored 0 is
// reported as 700 or 400, depending on bold.
void Describe(const RichFormat& f, CHARFORMAT2W& out, bool second) {
    out.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK |
                 CFM_COLOR | CFM_SIZE | CFM_FACE | CFM_CHARSET | (second ? CFM_WEIGHT : 0);
    out.dwEffects = f.effects;
    out.yHeight = f.height;
    out.yOffset = 0;
    out.crTextColor = f.colour;
    out.bCharSet = f.charset;
    out.bPitchAndFamily = 0;
    // Leaves room for the terminator.
    const std::size_t n = std::min<std::size_t>(f.face.size(), LF_FACESIZE - 1);
    f.face.copy(out.szFaceName, n);
    out.szFaceName[n] = 0;
    if (second)
        out.wWeight = f.weight != 0 ? f.weight : (f.effects & CFE_BOLD) ? 700 : 400;
}

// Picks the characters that scope names and applies the record to each. SCF_ALL changes the
// characters present but not the default format; a scope of none of these flags changes both, so
// text set later follows too. Answers 0 for a missing record or an unknown size, with nothing
// changed.
LRESULT SetCharFormat(HWND hwnd, RichEditData& data, WPARAM scope, const void* record) {
    const auto* in = static_cast<const CHARFORMAT2W*>(record);
    if (in == nullptr || (in->cbSize != sizeof(CHARFORMATW) && in->cbSize != sizeof(CHARFORMAT2W)))
        return 0;
    const bool second = in->cbSize == sizeof(CHARFORMAT2W);
    // Only as many bytes as the record claims are read; the rest stay zero. Apply can then take
    // the longer layout in both cases without reading past a short record.
    CHARFORMAT2W copy{};
    std::memcpy(&copy, in, in->cbSize);
    LONG from = 0, to = 0;
    if (scope & SCF_ALL) {
        to = Length(data);
    } else if (scope & (SCF_SELECTION | SCF_WORD)) {
        from = std::min(data.anchor, data.caret);
        to = std::max(data.anchor, data.caret);
    } else {
        // The default format: every character follows.
        Apply(data.defaultFormat, copy, second);
        to = Length(data);
    }
    for (LONG i = from; i < to; ++i)
        Apply(data.formats[static_cast<std::size_t>(i)], copy, second);
    InvalidateRect(hwnd, nullptr, TRUE);
    return 1;
}

LRESULT SetParaFormat(HWND hwnd, RichEditData& data, const void* record) {
    const auto* in = static_cast<const PARAFORMAT*>(record);
    if (in == nullptr || (in->cbSize != sizeof(PARAFORMAT) && in->cbSize != sizeof(PARAFORMAT2)))
        return 0;
    // Checked before the first paragraph is touched, so a bad count changes nothing, and the copy
    // of the tabs below stays inside the record's array.
    if ((in->dwMask & PFM_TABSTOPS) && (in->cTabCount < 0 || in->cTabCount > MAX_TAB_STOPS))
        return 0;
    const std::size_t first = ParagraphOf(data, std::min(data.anchor, data.caret));
    std::size_t last = ParagraphOf(data, std::max(data.anchor, data.caret));
    // A selection that ends at a paragraph's start does not take that paragraph.
    if (last > first && data.anchor != data.caret &&
        ParagraphStart(data, last) == std::max(data.anchor, data.caret))
        --last;
    for (std::size_t p = first; p <= last && p < data.paragraphs.size(); ++p) {
        RichParagraph& paragraph = data.paragraphs[p];
        // Indents are held between 0 and 28800 twips, which is 20 inches.
        if (in->dwMask & PFM_STARTINDENT)
            paragraph.startIndent = std::clamp<LONG>(in->dxStartIndent, 0, 1440 * 20);
        // Here dxStartIndent is a distance to add: 720 with 360 gives 1080, and a negative value
        // moves the paragraph back to 0 at most.
        if (in->dwMask & PFM_OFFSETINDENT)
            paragraph.startIndent =
                std::clamp<LONG>(paragraph.startIndent + in->dxStartIndent, 0, 1440 * 20);
        if (in->dwMask & PFM_RIGHTINDENT)
            paragraph.rightIndent = std::clamp<LONG>(in->dxRightIndent, 0, 1440 * 20);
        if (in->dwMask & PFM_OFFSET)
            paragraph.offset = in->dxOffset;
        // An alignment outside the range is passed over and the old one stays; the other fields
        // still apply.
        if ((in->dwMask & PFM_ALIGNMENT) && in->wAlignment >= PFA_LEFT &&
            in->wAlignment <= PFA_CENTER)
            paragraph.alignment = in->wAlignment;
        if (in->dwMask & PFM_TABSTOPS) {
            // The kind has to be masked off before sorting, or tabs would be ordered by kind first
            // and by position second.
            paragraph.tabs.assign(in->rgxTabs, in->rgxTabs + in->cTabCount);
            for (LONG& tab : paragraph.tabs)
                tab &= 0x00FFFFFF; // the top byte holds the tab's kind
            std::sort(paragraph.tabs.begin(), paragraph.tabs.end());
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return 1;
}

// Describes the paragraph in which the selection starts, even if it spans several. The mask is set
// to the fields written, and the number of tabs is held to what the record's array can take.
LRESULT GetParaFormat(const RichEditData& data, void* record) {
    auto* out = static_cast<PARAFORMAT*>(record);
    if (out == nullptr || (out->cbSize != sizeof(PARAFORMAT) && out->cbSize != sizeof(PARAFORMAT2)))
        return 0;
    const RichParagraph& p = data.paragraphs[ParagraphOf(data, std::min(data.anchor, data.caret))];
    out->dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_TABSTOPS;
    out->dxStartIndent = p.startIndent;
    out->dxRightIndent = p.rightIndent;
    out->dxOffset = p.offset;
    out->wAlignment = p.alignment;
    out->cTabCount = static_cast<SHORT>(std::min<std::size_t>(p.tabs.size(), MAX_TAB_STOPS));
    std::copy_n(p.tabs.begin(), out->cTabCount, out->rgxTabs);
    return out->dwMask;
}

// Start and end are clamped to the text, and a negative end means its end: with 5 characters, 0
// and -1 select everything, and 2 and 99 give 2 to 5. An end before the start is kept as it is,
// leaving the caret before the anchor.
void SetSelection(HWND hwnd, RichEditData& data, LONG start, LONG end) {
    const LONG length = Length(data);
    if (start < 0) {
        // Takes the selection away, the caret staying where it was.
        data.anchor = data.caret;
    } else {
        data.anchor = std::min(start, length);
        data.caret = end < 0 ? length : std::min(end, length);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Carries a GDI font over into a format. A null handle, or one that GetObjectW cannot describe,
// leaves the format as it was. Colour and the effects other than bold and italic are kept.
void FontToFormat(HFONT font, RichFormat& f) {
    LOGFONTW log{};
    if (font == nullptr || GetObjectW(font, sizeof log, &log) == 0)
        return;
    // Pixels at 96 to the inch become twips at 1440: a height of -16 gives 16 * 1440 / 96 = 240,
    // which is 12 points. The sign only tells how GDI measures the height, so it is dropped. A
    // height of 0 names no size and keeps the old one.
    if (log.lfHeight != 0)
        f.height = std::abs(log.lfHeight) * 1440 / 96;
    std::size_t n = 0;
    while (n < LF_FACESIZE && log.lfFaceName[n] != 0)
        ++n;
    f.face.assign(log.lfFaceName, n);
    f.effects = (f.effects & ~static_cast<DWORD>(CFE_BOLD | CFE_ITALIC)) |
                (log.lfWeight >= 600 ? CFE_BOLD : 0u) | (log.lfItalic ? CFE_ITALIC : 0u);
    // Bold was just set from the font's weight, so an explicit weight from before must not
    // override it.
    f.weight = 0;
    f.charset = log.lfCharSet;
}

} // namespace

LRESULT RichEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The data is made here, before other handlers need it; messages that arrive without it go to
    // the default procedure.
    if (message == WM_NCCREATE) {
        auto data = std::make_unique<RichEditData>();
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // Even an empty text has one paragraph. Replace and GetParaFormat index the list without
        // testing for an empty one.
        data->paragraphs.emplace_back();
        // The name in the create record may be a resource number instead of a pointer, and reading
        // that as a string would fault.
        if (create != nullptr && create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName)) {
            const std::u16string initial(create->lpszName);
            SetText(*data, Normalised(initial.data(), initial.size()));
        }
        AttachData(hwnd, std::move(data));
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    RichEditData* data = DataOf<RichEditData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        std::u16string value = text != nullptr ? std::u16string(text) : std::u16string();
        // Cut to the limit before the line ends are turned, so "\r\n" counts as two here; turning
        // them can only shorten the text, and the result stays within the limit.
        if (static_cast<LONG>(value.size()) > data->limit)
            value.resize(static_cast<std::size_t>(data->limit));
        SetText(*data, Normalised(value.data(), value.size()));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // A buffer size of 0 has no room even for the terminator, and wParam - 1 below would wrap
        // round.
        if (out == nullptr || wParam == 0)
            return 0;
        const std::u16string text = Outward(data->text);
        const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
        text.copy(out, n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        // Must count the text in its outward form, as programs size the buffer for WM_GETTEXT by
        // it. EM_GETTEXTLENGTHEX below counts the control's own positions instead.
        return static_cast<LRESULT>(Outward(data->text).size());
    case EM_GETTEXTLENGTHEX:
        return static_cast<LRESULT>(Length(*data));
    case EM_GETTEXTRANGE: {
        auto* range = reinterpret_cast<TEXTRANGEW*>(lParam);
        if (range == nullptr || range->lpstrText == nullptr)
            return 0;
        // Clamping the end to at least from keeps the length from going negative. The record has
        // no buffer size, so the caller must provide to - from + 1 characters. Line ends come out
        // as a single '\r' here, unlike in WM_GETTEXT.
        const LONG from = std::clamp<LONG>(range->chrg.cpMin, 0, Length(*data));
        const LONG to = range->chrg.cpMax < 0
                            ? Length(*data)
                            : std::clamp<LONG>(range->chrg.cpMax, from, Length(*data));
        data->text.copy(range->lpstrText, static_cast<std::size_t>(to - from),
                        static_cast<std::size_t>(from));
        range->lpstrText[to - from] = 0;
        return to - from;
    }
    case EM_SETSEL:
        // The casts keep the sign, because negative values have a meaning of their own in
        // SetSelection.
        SetSelection(hwnd, *data, static_cast<LONG>(static_cast<INT_PTR>(wParam)),
                     static_cast<LONG>(lParam));
        return 0;
    case EM_GETSEL: {
        const LONG from = std::min(data->anchor, data->caret),
                   to = std::max(data->anchor, data->caret);
        // The pointers receive full positions, while the packed result has 16 bits for each: a
        // position of 70000 is answered there as 65535.
        if (wParam != 0)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(from);
        if (lParam != 0)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(to);
        return MAKELRESULT(std::min<LONG>(from, 0xFFFF), std::min<LONG>(to, 0xFFFF));
    }
    case EM_EXSETSEL: {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
        if (range != nullptr)
            SetSelection(hwnd, *data, range->cpMin, range->cpMax);
        // Answers the end of the selection as it stands after clamping, also when no range was
        // given.
        return std::max(data->anchor, data->caret);
    }
    case EM_EXGETSEL: {
        auto* range = reinterpret_cast<CHARRANGE*>(lParam);
        if (range != nullptr)
            *range =
                CHARRANGE{std::min(data->anchor, data->caret), std::max(data->anchor, data->caret)};
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const std::u16string value = text != nullptr ? std::u16string(text) : std::u16string();
        const std::u16string normal = Normalised(value.data(), value.size());
        const LONG from = std::min(data->anchor, data->caret),
                   to = std::max(data->anchor, data->caret);
        // Text that does not fit is refused whole, where WM_SETTEXT cuts it. The selected part
        // counts as gone already: 10 characters with 4 selected and 6 new ones make 12, which a
        // limit of 12 still takes.
        if (Length(*data) - (to - from) + static_cast<LONG>(normal.size()) > data->limit)
            return 0;
        Replace(*data, from, to, normal);
        // The old selection may cover text that is gone, so both ends go behind the inserted text.
        data->anchor = data->caret = from + static_cast<LONG>(normal.size());
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    // Lines in these messages are paragraphs: only a '\r' starts a new one, and the window's width
    // plays no part.
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(data->paragraphs.size());
    case EM_LINEINDEX: {
        // -1 asks for the line of the caret. A line past the last answers -1.
        const auto line = static_cast<INT_PTR>(wParam);
        const std::size_t paragraph =
            line < 0 ? ParagraphOf(*data, data->caret) : static_cast<std::size_t>(line);
        return paragraph < data->paragraphs.size() ? ParagraphStart(*data, paragraph) : -1;
    }
    case EM_LINEFROMCHAR: {
        const auto cp = static_cast<INT_PTR>(wParam);
        return static_cast<LRESULT>(
            ParagraphOf(*data, cp < 0 ? data->caret : static_cast<LONG>(cp)));
    }
    case EM_LINELENGTH: {
        const auto cp = static_cast<INT_PTR>(wParam);
        // cp may lie anywhere in the line. The paragraph comes from ParagraphOf and so exists,
        // which means the start is not -1. In "ab\rcd", position 4 gives start 3 and end 5, a
        // length of 2 without the line end.
        const LONG start =
            ParagraphStart(*data, ParagraphOf(*data, cp < 0 ? data->caret : static_cast<LONG>(cp)));
        std::size_t end = data->text.find(u'\r', static_cast<std::size_t>(start));
        if (end == std::u16string::npos)
            end = data->text.size();
        return static_cast<LRESULT>(end) - start;
    }
    case EM_SETCHARFORMAT:
        return SetCharFormat(hwnd, *data, wParam, reinterpret_cast<const void*>(lParam));
    case EM_GETCHARFORMAT: {
        auto* out = reinterpret_cast<CHARFORMAT2W*>(lParam);
        if (out == nullptr ||
            (out->cbSize != sizeof(CHARFORMATW) && out->cbSize != sizeof(CHARFORMAT2W)))
            return 0;
        const LONG at = std::min(data->anchor, data->caret);
        // There is no format at the end of the text, so a selection starting there is described by
        // the default format, as is a request without SCF_SELECTION.
        const RichFormat& f = (wParam & SCF_SELECTION) && at < Length(*data)
                                  ? data->formats[static_cast<std::size_t>(at)]
                                  : data->defaultFormat;
        Describe(f, *out, out->cbSize == sizeof(CHARFORMAT2W));
        return out->dwMask;
    }
    case EM_SETPARAFORMAT:
        return SetParaFormat(hwnd, *data, reinterpret_cast<const void*>(lParam));
    case EM_GETPARAFORMAT:
        return GetParaFormat(*data, reinterpret_cast<void*>(lParam));
    case EM_SETBKGNDCOLOR: {
        // CLR_INVALID stands for the system's window colour. It is looked up when asked for, so
        // the answer is a real colour, and a nonzero wParam goes back to it.
        const COLORREF old =
            data->background != CLR_INVALID ? data->background : GetSysColor(COLOR_WINDOW);
        data->background = wParam != 0 ? CLR_INVALID : static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case EM_AUTOURLDETECT:
        data->autoLinks = wParam != 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case EM_SETEVENTMASK:
        return static_cast<LRESULT>(std::exchange(data->eventMask, static_cast<DWORD>(lParam)));
    case EM_GETEVENTMASK:
        return static_cast<LRESULT>(data->eventMask);
    case EM_EXLIMITTEXT:
    case EM_LIMITTEXT:
        // The two messages carry the limit in different parameters: EM_EXLIMITTEXT in lParam,
        // EM_LIMITTEXT in wParam. Text already longer than the new limit is not cut; the limit is
        // tested when text is set or inserted.
        data->limit = lParam <= 0 && message == EM_EXLIMITTEXT
                          ? 32767
                          : std::clamp<LONG>(static_cast<LONG>(message == EM_EXLIMITTEXT
                                                                   ? lParam
                                                                   : static_cast<LPARAM>(wParam)),
                                             1, kMaxLimit);
        return 0;
    case EM_SETREADONLY: {
        // The window style is the only record of the read-only state, so there is no second flag
        // to keep in step.
        const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        SetWindowLongPtrW(hwnd, GWL_STYLE,
                          wParam ? (style | ES_READONLY)
                                 : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
        return TRUE;
    }
    case EM_SETTARGETDEVICE:
    case EM_HIDESELECTION:
        return TRUE;
    case WM_SETFONT:
        // The handle is kept for WM_GETFONT and is not deleted here. Face, height, bold, italic
        // and character set are replaced in the default format and in each character, so
        // formatting of that kind made earlier is lost, while colours stay.
        data->font = reinterpret_cast<HFONT>(wParam);
        FontToFormat(data->font, data->defaultFormat);
        for (RichFormat& f : data->formats)
            FontToFormat(data->font, f);
        RedrawIfAsked(hwnd, lParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case WM_GETDLGCODE:
        // In a multiline control Enter and Tab must reach the window too, instead of being taken
        // by the dialog.
        return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL |
               ((StyleOf(hwnd) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_ERASEBKGND:
        // Tells the system that the background is dealt with, so it is not erased separately
        // before WM_PAINT, which would flicker.
        return 1;
    case WM_PAINT:
        return PaintWith(hwnd, [&](HDC dc) { rich_edit::Paint(hwnd, dc, *data); });
    case WM_LBUTTONDOWN:
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        data->focus = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
