#include "platform/gui/text/face_table.h"

#include <algorithm>

namespace platform::gui::text {
namespace {

struct Entry {
    std::u16string_view face;
    Family family;
};

// The faces the system's programs and Windows' stock fonts name.
constexpr Entry kFaces[] = {
    {u"MS Shell Dlg", Family::Sans},
    {u"MS Shell Dlg 2", Family::Sans},
    {u"Tahoma", Family::Sans},
    {u"Arial", Family::Sans},
    {u"Arial Unicode MS", Family::Sans},
    {u"MS Sans Serif", Family::Sans},
    {u"Microsoft Sans Serif", Family::Sans},
    {u"Segoe UI", Family::Sans},
    {u"Verdana", Family::Sans},
    {u"System", Family::Sans},
    {u"Times New Roman", Family::Serif},
    {u"MS Serif", Family::Serif},
    {u"Courier New", Family::Mono},
    {u"Courier", Family::Mono},
    {u"Lucida Console", Family::Mono},
    {u"Consolas", Family::Mono},
    {u"Fixedsys", Family::Mono},
    {u"Terminal", Family::Mono},
};

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

} // namespace

const std::string& FontFolder() {
    static const std::string folder = "/usr/share/fonts/truetype/dejavu/";
    return folder;
}

bool KnownFace(std::u16string_view face, Family& family) {
    for (const Entry& e : kFaces)
        if (SameName(e.face, face)) {
            family = e.family;
            return true;
        }
    return false;
}

FaceChoice ChooseFace(const LOGFONTW& lf) {
    // The face name is bounded by the record, terminated or not.
    std::size_t length = 0;
    while (length < LF_FACESIZE && lf.lfFaceName[length])
        ++length;
    Family family = Family::Sans;
    if (!KnownFace(std::u16string_view(lf.lfFaceName, length), family)) {
        const int pitch = lf.lfPitchAndFamily & 0x03;
        const int kind = lf.lfPitchAndFamily & 0xF0;
        if (pitch == FIXED_PITCH || kind == FF_MODERN)
            family = Family::Mono;
        else if (kind == FF_ROMAN)
            family = Family::Serif;
    }
    FaceChoice choice{family, lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0, {}};
    std::string name = family == Family::Sans    ? "DejaVuSans"
                       : family == Family::Serif ? "DejaVuSerif"
                                                 : "DejaVuSansMono";
    const char* slant = family == Family::Serif ? "Italic" : "Oblique";
    if (choice.bold && choice.italic)
        name += std::string("-Bold") + slant;
    else if (choice.bold)
        name += "-Bold";
    else if (choice.italic)
        name += std::string("-") + slant;
    choice.path = FontFolder() + name + ".ttf";
    return choice;
}

} // namespace platform::gui::text
