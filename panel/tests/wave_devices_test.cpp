// The preferred wave devices on a machine whose sound endpoints the KS audio driver made for
// the interface.
#include <string>

#include "panel/support/system_info.h"
#include "panel/tests/panel_machine.h"
#include "platform/win32/mmsystem.h"

namespace {

using panel_test::PanelTest;

// The name of the first endpoint the KS driver lists of one direction.
std::u16string FirstEndpoint(const ZENTOR_KS_ENDPOINT_LIST& list, bool render) {
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i) {
        const ZENTOR_KS_ENDPOINT& e = list.Entries[i];
        const bool isRender = e.Type == ZENTOR_KS_ENDPOINT_RENDER ||
                              e.Type == ZENTOR_KS_ENDPOINT_RENDER_KIND1 ||
                              (e.Type == ZENTOR_KS_ENDPOINT_RENDER_KIND2 && e.Channels != 0);
        const bool isCapture = e.Type == ZENTOR_KS_ENDPOINT_CAPTURE ||
                               (e.Type == ZENTOR_KS_ENDPOINT_CAPTURE_KIND2 && e.Channels != 0);
        if (render ? isRender : isCapture)
            return std::u16string(e.Name);
    }
    return {};
}

TEST_F(PanelTest, TheFirstSoundEndpointsAreThePreferredWaveDevices) {
    StartServiceWithDevice();
    ASSERT_TRUE(RunUntil([&] { return Ks() != nullptr && Ks()->Endpoints().Count > 0; }));
    const ZENTOR_KS_ENDPOINT_LIST list = Ks()->Endpoints();
    const std::u16string playback = FirstEndpoint(list, true);
    const std::u16string record = FirstEndpoint(list, false);
    ASSERT_FALSE(playback.empty());
    ASSERT_FALSE(record.empty());
    InPanel([&](QXQuintaraCplClient&, PanelRequests&) {
        EXPECT_GT(waveOutGetNumDevs(), 0u);
        EXPECT_GT(waveInGetNumDevs(), 0u);
        WCHAR out[64], in[64];
        EXPECT_EQ(GetPreferredWaveDevices(out, 64, in, 64), 1);
        EXPECT_EQ(std::u16string(out), playback);
        EXPECT_EQ(std::u16string(in), record);
    });
}

} // namespace
