#include "platform/gui/text/face_table.h"

#include <algorithm>
#include <filesystem>

namespace platform::gui::text {
namespace {

// A font family's files: regular, bold, italic and bold italic (an empty italic name: the
// family has none and its upright files are slanted).
struct FileSet {
    const char* folder;
    const char* regular;
    const char* bold;
    const char* italic;
    const char* boldItalic;
};

constexpr FileSet kTahoma{"/usr/share/wine/fonts/", "tahoma.ttf", "tahomabd.ttf", "", ""};
constexpr FileSet kLiberationSans{"/usr/share/fonts/truetype/liberation/",
                                  "LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                                  "LiberationSans-Italic.ttf", "LiberationSans-BoldItalic.ttf"};
constexpr FileSet kLiberationSerif{"/usr/share/fonts/truetype/liberation/",
                                   "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
                                   "LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"};
constexpr FileSet kLiberationMono{"/usr/share/fonts/truetype/liberation/",
                                  "LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf",
                                  "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf"};
constexpr FileSet kDejaVuSans{"/usr/share/fonts/truetype/dejavu/", "DejaVuSans.ttf",
                              "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                              "DejaVuSans-BoldOblique.ttf"};
constexpr FileSet kDejaVuSerif{"/usr/share/fonts/truetype/dejavu/", "DejaVuSerif.ttf",
                               "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf",
                               "DejaVuSerif-BoldItalic.ttf"};
constexpr FileSet kDejaVuMono{"/usr/share/fonts/truetype/dejavu/", "DejaVuSansMono.ttf",
                              "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                              "DejaVuSansMono-BoldOblique.ttf"};

struct Entry {
    std::u16string_view face;
    Family family;
    const FileSet* files;
};

// The faces the system's programs and Windows' stock fonts name.
constexpr Entry kFaces[] = {
    {u"MS Shell Dlg", Family::Sans, &kTahoma},
    {u"MS Shell Dlg 2", Family::Sans, &kTahoma},
    {u"Tahoma", Family::Sans, &kTahoma},
    {u"MS Sans Serif", Family::Sans, &kTahoma},
    {u"Microsoft Sans Serif", Family::Sans, &kTahoma},
    {u"Segoe UI", Family::Sans, &kTahoma},
    {u"Arial", Family::Sans, &kLiberationSans},
    {u"Arial Unicode MS", Family::Sans, &kLiberationSans},
    {u"Verdana", Family::Sans, &kDejaVuSans},
    {u"System", Family::Sans, &kDejaVuSans},
    {u"Times New Roman", Family::Serif, &kLiberationSerif},
    {u"MS Serif", Family::Serif, &kLiberationSerif},
    {u"Courier New", Family::Mono, &kLiberationMono},
    {u"Courier", Family::Mono, &kLiberationMono},
    {u"Lucida Console", Family::Mono, &kDejaVuMono},
    {u"Consolas", Family::Mono, &kDejaVuMono},
    {u"Fixedsys", Family::Mono, &kDejaVuMono},
    {u"Terminal", Family::Mono, &kDejaVuMono},
};

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

const Entry* Find(std::u16string_view face) {
    for (const Entry& e : kFaces)
        if (SameName(e.face, face))
            return &e;
    return nullptr;
}

const FileSet& DejaVuOf(Family family) {
    return family == Family::Sans    ? kDejaVuSans
           : family == Family::Serif ? kDejaVuSerif
                                     : kDejaVuMono;
}

// The file of a set for the weight and slant; oblique says the upright file must be slanted.
std::string FileOf(const FileSet& set, bool bold, bool italic, bool& oblique) {
    oblique = italic && set.italic[0] == 0;
    const char* name =
        italic && !oblique ? (bold ? set.boldItalic : set.italic) : (bold ? set.bold : set.regular);
    return std::string(set.folder) + name;
}

} // namespace

bool KnownFace(std::u16string_view face, Family& family) {
    const Entry* entry = Find(face);
    if (entry)
        family = entry->family;
    return entry != nullptr;
}

FaceChoice ChooseFace(const LOGFONTW& lf) {
    // The face name is bounded by the record, terminated or not.
    std::size_t length = 0;
    while (length < LF_FACESIZE && lf.lfFaceName[length])
        ++length;
    const std::u16string_view name(lf.lfFaceName, length);
    const Entry* entry = Find(length == 0 ? std::u16string_view(u"MS Shell Dlg") : name);
    Family family = Family::Sans;
    const FileSet* files = &kLiberationSans;
    if (entry) {
        family = entry->family;
        files = entry->files;
    } else {
        const int pitch = lf.lfPitchAndFamily & 0x03;
        const int kind = lf.lfPitchAndFamily & 0xF0;
        if (pitch == FIXED_PITCH || kind == FF_MODERN) {
            family = Family::Mono;
            files = &kLiberationMono;
        } else if (kind == FF_ROMAN) {
            family = Family::Serif;
            files = &kLiberationSerif;
        }
    }
    FaceChoice choice{family, lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0, {}, false};
    choice.path = FileOf(*files, choice.bold, choice.italic, choice.oblique);
    // A machine without the compatible faces still draws text, in DejaVu.
    std::error_code error;
    if (!std::filesystem::exists(choice.path, error))
        choice.path = FileOf(DejaVuOf(family), choice.bold, choice.italic, choice.oblique);
    return choice;
}

} // namespace platform::gui::text
