#include "platform/gui/text/font_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/gdi_types.h"
#include "platform/gui/gdi/stock.h"

namespace platform::gui::text {

using gdi::DcObject;
using gdi::Find;
using gdi::FontObject;

namespace {

FT_Library Library() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
    }();
    return library;
}

LONG Round(double v) {
    return static_cast<LONG>(std::lround(v));
}

} // namespace

struct RealFont::Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face)
            FT_Done_Face(face);
    }
};

RealFont::~RealFont() = default;

bool RealFont::Load(const LOGFONTW& lf) {
    FT_Library library = Library();
    if (!library)
        return false;
    const FaceChoice choice = ChooseFace(lf);
    face_ = std::make_unique<Face>();
    if (FT_New_Face(library, choice.path.c_str(), 0, &face_->face) != 0)
        return false;
    FT_Face face = face_->face;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    if (!os2 || !hhea || !post)
        return false;
    const double unitsPerEm = face->units_per_EM;
    const double winAscent = os2->usWinAscent;
    const double winDescent = os2->usWinDescent;
    // A negative height is the character (em) height, a positive one the cell height
    // (ascent + descent); 0 asks for the default cell of 16 pixels.
    double em;
    if (lf.lfHeight < 0)
        em = -static_cast<double>(lf.lfHeight);
    else
        em = (lf.lfHeight == 0 ? 16.0 : lf.lfHeight) * unitsPerEm / (winAscent + winDescent);
    em = std::clamp(em, 1.0, 1000.0);
    const FT_UInt pixels = static_cast<FT_UInt>(std::lround(em));
    if (FT_Set_Pixel_Sizes(face, 0, pixels) != 0)
        return false;
    const double scale = pixels / unitsPerEm;
    logical_ = lf;
    mono_ = lf.lfQuality == NONANTIALIASED_QUALITY;
    oblique_ = choice.oblique;

    TEXTMETRICW& tm = metrics_;
    tm.tmAscent = Round(winAscent * scale);
    tm.tmDescent = Round(winDescent * scale);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(pixels));
    const double lineGap = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
    tm.tmExternalLeading = std::max<LONG>(0, Round((lineGap - winAscent - winDescent) * scale));
    tm.tmAveCharWidth = std::max<LONG>(1, Round(os2->xAvgCharWidth * scale));
    tm.tmMaxCharWidth = Round((face->bbox.xMax - face->bbox.xMin) * scale);
    tm.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    const bool fixed = choice.family == Family::Mono;
    const BYTE family = choice.family == Family::Serif ? FF_ROMAN : fixed ? FF_MODERN : FF_SWISS;
    tm.tmPitchAndFamily =
        static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | family);
    tm.tmCharSet = lf.lfCharSet;

    lineThickness_ = std::max<int>(1, Round(post->underlineThickness * scale));
    underlineOffset_ = std::max<int>(1, Round(-post->underlinePosition * scale));
    strikeOffset_ = -std::max<int>(1, Round(os2->yStrikeoutPosition * scale));
    return true;
}

const Glyph& RealFont::GlyphOf(char32_t c) {
    auto found = glyphs_.find(c);
    if (found != glyphs_.end())
        return found->second;
    Glyph glyph;
    FT_Face face = face_->face;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    const FT_Int32 target = mono_ ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    // A slanted glyph needs its outline; upright ones may come from the face's bitmaps.
    const FT_Int32 source = oblique_ ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
    if (FT_Load_Glyph(face, index, source | target) == 0) {
        FT_GlyphSlot slot = face->glyph;
        if (oblique_)
            FT_GlyphSlot_Oblique(slot);
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = static_cast<int>(bitmap.width);
            glyph.height = static_cast<int>(bitmap.rows);
            glyph.mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
            glyph.coverage.resize(static_cast<std::size_t>(glyph.width) *
                                  static_cast<std::size_t>(glyph.height));
            for (int y = 0; y < glyph.height; ++y) {
                const unsigned char* row =
                    bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
                for (int x = 0; x < glyph.width; ++x) {
                    BYTE v;
                    if (glyph.mono)
                        v = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
                    else
                        v = row[x];
                    glyph.coverage[static_cast<std::size_t>(y * glyph.width + x)] = v;
                }
            }
        }
    }
    return glyphs_.emplace(c, std::move(glyph)).first->second;
}

std::u16string RealFont::FaceName() const {
    std::size_t length = 0;
    while (length < LF_FACESIZE && logical_.lfFaceName[length])
        ++length;
    if (length > 0)
        return std::u16string(logical_.lfFaceName, length);
    return u"MS Shell Dlg";
}

RealFont* Realize(const LOGFONTW& lf) {
    // The cache key is the whole record with the face name cleared after its end.
    LOGFONTW key = lf;
    std::size_t length = 0;
    while (length < LF_FACESIZE && key.lfFaceName[length])
        ++length;
    for (std::size_t i = length; i < LF_FACESIZE; ++i)
        key.lfFaceName[i] = 0;
    static std::map<std::vector<BYTE>, std::unique_ptr<RealFont>> cache;
    std::vector<BYTE> bytes(sizeof(key));
    std::memcpy(bytes.data(), &key, sizeof(key));
    auto found = cache.find(bytes);
    if (found != cache.end())
        return found->second.get();
    std::unique_ptr<RealFont> font(new RealFont());
    if (!font->Load(key))
        return nullptr;
    return cache.emplace(std::move(bytes), std::move(font)).first->second.get();
}

RealFont* DcFont(HDC hdc) {
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return nullptr;
    auto* font = Find<FontObject>(dc->State().font);
    if (!font)
        font = Find<FontObject>(gdi::StockObject(SYSTEM_FONT));
    return font ? Realize(font->logfont) : nullptr;
}

} // namespace platform::gui::text
