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

TEST(FaceTableTest, WindowsFacesMapToMetricCompatibleFiles) {
    struct Case {
        const char16_t* face;
        LONG weight;
        BYTE italic;
        BYTE pitchAndFamily;
        const char* file;
        bool oblique;
    };
    const Case cases[] = {
        {u"MS Shell Dlg 2", FW_NORMAL, 0, 0, "tahoma.ttf", false},
        {u"MS Shell Dlg", FW_NORMAL, 0, 0, "tahoma.ttf", false},
        {u"MS Sans Serif", FW_NORMAL, 1, 0, "tahoma.ttf", true},
        {u"tahoma", FW_BOLD, 0, 0, "tahomabd.ttf", false},
        {u"Arial", FW_NORMAL, 0, 0, "LiberationSans-Regular.ttf", false},
        {u"Arial Unicode MS", FW_SEMIBOLD, 1, 0, "LiberationSans-BoldItalic.ttf", false},
        {u"Courier New", FW_NORMAL, 0, 0, "LiberationMono-Regular.ttf", false},
        {u"Times New Roman", FW_NORMAL, 1, 0, "LiberationSerif-Italic.ttf", false},
        {u"Verdana", FW_NORMAL, 1, 0, "DejaVuSans-Oblique.ttf", false},
        {u"No Such Face", FW_NORMAL, 0, FIXED_PITCH, "LiberationMono-Regular.ttf", false},
        {u"No Such Face", FW_MEDIUM, 0, FF_ROMAN, "LiberationSerif-Regular.ttf", false},
        {u"No Such Face", FW_NORMAL, 0, FF_SWISS, "LiberationSans-Regular.ttf", false},
        {u"", FW_DONTCARE, 0, 0, "tahoma.ttf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto choice = ChooseFace(Font(c.face, c.weight, c.italic, c.pitchAndFamily));
        EXPECT_EQ(std::filesystem::path(choice.path).filename().string(), c.file);
        EXPECT_EQ(choice.oblique, c.oblique);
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
