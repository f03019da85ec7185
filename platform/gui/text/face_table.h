// Which font file stands for a logical font: the Windows face names the programs ask for
// are mapped to the DejaVu families (sans, serif, mono), then to the file of the weight and
// slant asked for. An unknown face takes the family its pitch and family bits suggest.
#pragma once

#include <string>

#include "platform/gui/gdi/font_types.h"

namespace platform::gui::text {

enum class Family { Sans, Serif, Mono };

struct FaceChoice {
    Family family;
    bool bold;
    bool italic;
    std::string path; // the font file
};

FaceChoice ChooseFace(const LOGFONTW& lf);
// The family a face name maps to, or none for a name the table does not know.
bool KnownFace(std::u16string_view face, Family& family);
// The folder the font files are read from.
const std::string& FontFolder();

} // namespace platform::gui::text
