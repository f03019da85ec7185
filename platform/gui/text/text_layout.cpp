#include "platform/gui/text/text_layout.h"

#include "platform/gui/text/text_types.h"

namespace platform::gui::text {
namespace {

constexpr std::u16string_view kEllipsis = u"...";

bool IsSpace(char16_t c) {
    return c == u' ';
}

struct Piece {
    std::size_t start;
    std::size_t end;
};

std::u16string_view TrimEnd(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Greedy word wrap of one paragraph: breaks after runs of spaces, drops the spaces at each
// break, and keeps a word that alone is too wide on a line of its own.
std::vector<Piece> Wrap(std::u16string_view text, Piece paragraph, int width,
                        const Measure& measure) {
    std::vector<Piece> lines;
    std::size_t lineStart = paragraph.start;
    std::size_t lineEnd = paragraph.start; // end of the last word on the line
    std::size_t i = paragraph.start;
    while (i < paragraph.end) {
        // The next token: spaces, then a word.
        std::size_t wordStart = i;
        while (wordStart < paragraph.end && IsSpace(text[wordStart]))
            ++wordStart;
        std::size_t wordEnd = wordStart;
        while (wordEnd < paragraph.end && !IsSpace(text[wordEnd]))
            ++wordEnd;
        const bool lineHasWord = lineEnd > lineStart;
        if (lineHasWord && wordEnd > wordStart &&
            measure(text.substr(lineStart, wordEnd - lineStart)) > width) {
            lines.push_back(Piece{lineStart, lineEnd});
            lineStart = wordStart;
        }
        lineEnd = wordEnd;
        i = wordEnd;
    }
    lines.push_back(Piece{lineStart, lineEnd > lineStart ? lineEnd : paragraph.end});
    return lines;
}

// The longest k (among `candidates`, ascending) for which text[0, k) + suffix fits.
std::size_t LongestFitting(std::u16string_view text, std::u16string_view suffix,
                           const std::vector<std::size_t>& candidates, int width,
                           const Measure& measure) {
    std::size_t best = 0;
    for (const std::size_t k : candidates) {
        std::u16string trial(text.substr(0, k));
        trial += suffix;
        if (measure(trial) <= width)
            best = k;
        else
            break;
    }
    return best;
}

void Shorten(LaidLine& line, UINT format, int width, const Measure& measure) {
    const std::u16string text = line.text;
    std::vector<std::size_t> chars;
    for (std::size_t k = 0; k <= text.size(); ++k)
        chars.push_back(k);
    if (format & DT_PATH_ELLIPSIS) {
        const std::size_t separator = text.find_last_of(u"\\/");
        if (separator != std::u16string::npos) {
            std::u16string tail(kEllipsis);
            tail += text.substr(separator);
            std::vector<std::size_t> head(
                chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(separator + 1));
            const std::size_t k = LongestFitting(std::u16string_view(text).substr(0, separator),
                                                 tail, head, width, measure);
            line.text = text.substr(0, k) + tail;
            if (line.prefix != kNoPrefix && line.prefix >= k)
                line.prefix = kNoPrefix;
            return;
        }
    }
    std::size_t k;
    if (format & DT_WORD_ELLIPSIS) {
        std::vector<std::size_t> wordEnds;
        for (std::size_t j = 1; j <= text.size(); ++j)
            if (!IsSpace(text[j - 1]) && (j == text.size() || IsSpace(text[j])))
                wordEnds.push_back(j);
        k = LongestFitting(text, kEllipsis, wordEnds, width, measure);
        if (k == 0)
            k = LongestFitting(text, kEllipsis, chars, width, measure);
    } else {
        k = LongestFitting(text, kEllipsis, chars, width, measure);
    }
    line.text = std::u16string(TrimEnd(std::u16string_view(text).substr(0, k)));
    line.text += kEllipsis;
    if (line.prefix != kNoPrefix && line.prefix >= k)
        line.prefix = kNoPrefix;
}

} // namespace

std::u16string StripPrefixes(std::u16string_view text, std::size_t& prefix) {
    prefix = kNoPrefix;
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            break;
        ++i;
        if (text[i] != u'&')
            prefix = out.size();
        out += text[i];
    }
    return out;
}

std::vector<LaidLine> LayoutText(std::u16string_view text, UINT format, int width,
                                 const Measure& measure) {
    std::size_t prefix = kNoPrefix;
    const std::u16string clean =
        (format & DT_NOPREFIX) ? std::u16string(text) : StripPrefixes(text, prefix);
    const std::u16string_view all(clean);

    std::vector<Piece> paragraphs;
    if (format & DT_SINGLELINE) {
        paragraphs.push_back(Piece{0, all.size()});
    } else {
        std::size_t start = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] != u'\r' && all[i] != u'\n')
                continue;
            paragraphs.push_back(Piece{start, i});
            if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        paragraphs.push_back(Piece{start, all.size()});
    }

    const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
    const bool ellipsis = format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
    std::vector<LaidLine> lines;
    for (const Piece& paragraph : paragraphs) {
        const std::vector<Piece> pieces =
            wrap ? Wrap(all, paragraph, width, measure) : std::vector<Piece>{paragraph};
        for (const Piece& piece : pieces) {
            LaidLine line;
            line.text = std::u16string(all.substr(piece.start, piece.end - piece.start));
            if (prefix != kNoPrefix && prefix >= piece.start && prefix < piece.end)
                line.prefix = prefix - piece.start;
            if (ellipsis && measure(line.text) > width)
                Shorten(line, format, width, measure);
            line.width = measure(line.text);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace platform::gui::text
