// Which font file stands for a logical font: the Windows face names the programs ask for are
// mapped to metric-compatible faces from the distribution (the Liberation families for Arial,
// Times New Roman and Courier New, the Tahoma-compatible face for Tahoma, MS Sans Serif and
// MS Shell Dlg; DejaVu where no compatible face exists), then to the file of the weight and
// slant asked for. An unknown face takes the family its pitch and family bits suggest, as
// Windows falls back to Arial, Times New Roman or Courier New.
#pragma once

#include <string>

#include "platform/gui/gdi/font_types.h"

namespace platform::gui::text {

enum class Family { Sans, Serif, Mono };

struct FaceChoice {
    Family family;
    bool bold;
    bool italic;
    std::string path;     // the font file
    bool oblique = false; // italic asked for but the face has no italic file: slant the glyphs
};

FaceChoice ChooseFace(const LOGFONTW& lf);
// The family a face name maps to, or none for a name the table does not know.
bool KnownFace(std::u16string_view face, Family& family);

} // namespace platform::gui::text
