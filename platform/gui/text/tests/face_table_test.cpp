// The face table: which font file stands for a logical font.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gui/text/face_table.h"

namespace {

using platform::gui::text::ChooseFace;

LOGFONTW Font(const char16_t* face, LONG weight, BYTE italic, BYTE pitchAndFamily = 0) {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfPitchAndFamily = pitchAndFamily;
    for (std::size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

TEST(FaceTableTest, WindowsFacesMapToTheDejaVuFiles) {
    struct Case {
        const char16_t* face;
        LONG weight;
        BYTE italic;
        BYTE pitchAndFamily;
        const char* file;
    };
    const Case cases[] = {
        {u"MS Shell Dlg 2", FW_NORMAL, 0, 0, "DejaVuSans.ttf"},
        {u"tahoma", FW_BOLD, 0, 0, "DejaVuSans-Bold.ttf"},
        {u"Arial Unicode MS", FW_SEMIBOLD, 1, 0, "DejaVuSans-BoldOblique.ttf"},
        {u"Courier New", FW_NORMAL, 0, 0, "DejaVuSansMono.ttf"},
        {u"Times New Roman", FW_NORMAL, 1, 0, "DejaVuSerif-Italic.ttf"},
        {u"No Such Face", FW_NORMAL, 0, FIXED_PITCH, "DejaVuSansMono.ttf"},
        {u"No Such Face", FW_MEDIUM, 0, FF_ROMAN, "DejaVuSerif.ttf"},
        {u"", FW_DONTCARE, 0, 0, "DejaVuSans.ttf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto choice = ChooseFace(Font(c.face, c.weight, c.italic, c.pitchAndFamily));
        EXPECT_EQ(std::filesystem::path(choice.path).filename().string(), c.file);
        EXPECT_TRUE(std::filesystem::exists(choice.path)) << choice.path;
    }
}

TEST(FaceTableTest, AFaceNameFillingTheWholeRecordIsReadWithinIt) {
    LOGFONTW lf{};
    for (auto& c : lf.lfFaceName)
        c = u'x'; // no terminator
    const auto choice = ChooseFace(lf);
    EXPECT_EQ(choice.family, platform::gui::text::Family::Sans);
}

} // namespace
