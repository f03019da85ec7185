// The KS child as the KS audio driver stand-in meets it: binding through the interface query,
// capabilities and endpoints, the child made again for another port layout, stream opening as
// streaming comes up or does not, rate requests, endpoint volumes.
#include <algorithm>
#include <cstring>

#include "driver/control/tests/ks_fixture.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"

namespace ks_test {
namespace {

using peers::ks_audio::BoundDevice;

std::u16string NameOf(const WCHAR* name) {
    return std::u16string(name);
}

struct QueryCase {
    const char* name;
    GUID type;
    USHORT version;
    USHORT size;
    bool callback;
    NTSTATUS status;
};

// Only the KS interface type, version 0x123 and size 48 are answered; without a callback
// object the query is refused.
TEST_F(KsTest, TheInterfaceQueryChecksTypeVersionSizeAndCallback) {
    PlugAndServe();
    const GUID other = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    const QueryCase cases[] = {
        {"another interface", other, ZENTOR_KS_INTERFACE_VERSION, 48, true, STATUS_NOT_SUPPORTED},
        {"another version", ZENTOR_KS_INTERFACE_GUID, 0x122, 48, true, STATUS_NOT_SUPPORTED},
        {"another size", ZENTOR_KS_INTERFACE_GUID, ZENTOR_KS_INTERFACE_VERSION, 40, true,
         STATUS_NOT_SUPPORTED},
        {"no callback object", ZENTOR_KS_INTERFACE_GUID, ZENTOR_KS_INTERFACE_VERSION, 48, false,
         STATUS_INVALID_PARAMETER},
        {"the KS interface", ZENTOR_KS_INTERFACE_GUID, ZENTOR_KS_INTERFACE_VERSION, 48, true,
         STATUS_SUCCESS},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        IZentorKsCallInterface* answer = nullptr;
        EXPECT_EQ(Ks()->Query(c.type, c.version, c.size, c.callback, &answer), c.status);
        EXPECT_EQ(answer != nullptr, NT_SUCCESS(c.status));
        if (answer != nullptr) {
            EXPECT_EQ(answer->GetVersion(), ZENTOR_KS_INTERFACE_VERSION);
        }
    }
}

TEST_F(KsTest, CapabilitiesAndEndpointsDescribeTheConfiguration) {
    PlugAndServe();
    ZENTOR_KS_CAPABILITIES caps{};
    Ks()->Calls()->GetCapabilities(&caps);
    EXPECT_EQ(caps.LowestRate, 44100u);
    EXPECT_EQ(caps.HighestRate, 384000u);
    EXPECT_EQ(caps.CurrentRate, 48000u);
    EXPECT_EQ(caps.FramesPer10Ms, 480u);
    EXPECT_EQ(caps.PolicyEnabled, 1u);
    EXPECT_EQ(NameOf(caps.EnumeratorName), peers::installer::InstallOptions{}.ksEnumeratorName);
    EXPECT_EQ(NameOf(caps.HardwareId), u"VID_3A51&PID_0510&KS");

    const ZENTOR_KS_ENDPOINT_LIST list = Ks()->Endpoints();
    ASSERT_EQ(list.Count, 4u);
    const ZENTOR_KS_ENDPOINT& capture = list.Entries[0];
    EXPECT_EQ(capture.Type, ZENTOR_KS_ENDPOINT_CAPTURE);
    EXPECT_EQ(capture.Channels, 2u);
    EXPECT_EQ(capture.Flags, 3u) << "bits 0 and 1 only";
    EXPECT_EQ(capture.KsValue1, 0x11u);
    EXPECT_EQ(capture.KsValue2, 0x22u);
    EXPECT_EQ(NameOf(capture.Name), u"Line In 3/4");
    EXPECT_EQ(list.Entries[1].Type, ZENTOR_KS_ENDPOINT_RENDER_KIND1);
    EXPECT_EQ(NameOf(list.Entries[1].Name), u"Out 1/2");
    EXPECT_EQ(list.Entries[2].Type, ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    EXPECT_EQ(list.Entries[2].Channels, 0u);
    EXPECT_EQ(NameOf(list.Entries[2].Name), u"MIDI In");
    EXPECT_EQ(list.Entries[3].Type, ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    EXPECT_EQ(NameOf(list.Entries[3].Name), u"MIDI Out");
    std::vector<ULONGLONG> handles;
    for (ULONG i = 0; i < list.Count; ++i)
        handles.push_back(list.Entries[i].Handle);
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "handles unique";
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0ull), 0);
}

// A stream opened while the service brings streaming up is returned once streaming runs; a
// stream at another rate is refused at once and asks for nothing.
TEST_F(KsTest, AStreamOpensOnceTheServiceHasStreamingRunning) {
    PlugAndServe();
    const ZENTOR_KS_ENDPOINT capture = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE);
    EXPECT_EQ(Ks()->OpenCapture(capture.Handle, 44100, ZENTOR_KS_FORMAT_32BIT), nullptr);
    EXPECT_EQ(script_.Count(ZENTOR_MSG_STREAMING_REQUIRED), 0u);
    EXPECT_EQ(Ks()->OpenCapture(0xDEAD, 48000, ZENTOR_KS_FORMAT_32BIT), nullptr);
    EXPECT_FALSE(Ks()->Calls()->IsBusy());

    auto stream = Ks()->OpenCapture(capture.Handle, 48000, ZENTOR_KS_FORMAT_32BIT);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StreamingState(), ZENTOR_STREAMING_STATE_RUNNING);
    EXPECT_EQ(script_.Count(ZENTOR_MSG_STREAMING_REQUIRED), 1u);
    EXPECT_TRUE(Ks()->Calls()->IsBusy());
    EXPECT_EQ(Usage().ksStreams, 1);
    stream->Close();
    EXPECT_FALSE(Ks()->Calls()->IsBusy());
    EXPECT_EQ(Usage().ksStreams, 0);
    // The service hears 3004 3000 ms after the close and stops.
    EXPECT_TRUE(RunUntil([&] { return script_.Count(ZENTOR_MSG_STREAMING_RELEASED) == 1; }));
    EXPECT_TRUE(RunUntil([&] { return StreamingState() != ZENTOR_STREAMING_STATE_RUNNING; }));
    ExpectLedgerClean();
}

// With a server that never starts streaming, the open gives up after 2000 ms; the idle
// notification follows 3000 ms later.
TEST_F(KsTest, WithoutStreamingTheOpenGivesUpAndTheIdleNotificationFollows) {
    script_.react = false;
    PlugAndServe();
    const ZENTOR_KS_ENDPOINT capture = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE);
    const LONGLONG start = NowMs();
    EXPECT_EQ(Ks()->OpenCapture(capture.Handle, 48000, ZENTOR_KS_FORMAT_32BIT), nullptr);
    const LONGLONG gaveUp = NowMs();
    EXPECT_GE(gaveUp - start, 2000);
    EXPECT_LT(gaveUp - start, 2100);
    EXPECT_EQ(Usage().ksStreams, 0);
    ASSERT_TRUE(RunUntil([&] { return script_.Count(ZENTOR_MSG_STREAMING_RELEASED) == 1; }));
    const auto notes = script_.Notes();
    EXPECT_EQ(script_.Count(ZENTOR_MSG_STREAMING_REQUIRED), 1u);
    for (const auto& note : notes)
        if (note.code == ZENTOR_MSG_STREAMING_RELEASED) {
            EXPECT_GE(note.timeMs - gaveUp, 3000);
            EXPECT_LT(note.timeMs - gaveUp, 3100);
        }
    ExpectLedgerClean();
}

// A rate request reaches the service, which changes the rate: true. Towards a rate whose port
// layout differs the child is made again, and the stand-in binds to the new one.
TEST_F(KsTest, ARateRequestChangesTheRateAndAnotherLayoutMakesTheChildAgain) {
    PlugAndServe();
    auto first = Ks();
    EXPECT_TRUE(first->Calls()->RequestSampleRate(44100));
    EXPECT_EQ(Driver()->CurrentRate(), 44100u);
    EXPECT_EQ(Ks(), first) << "the same layout keeps the child";
    const size_t served = peers::ks_audio::DevicesServed();
    EXPECT_TRUE(first->Calls()->RequestSampleRate(176400));
    EXPECT_EQ(Driver()->CurrentRate(), 176400u);
    ASSERT_TRUE(RunUntil([&] {
        return peers::ks_audio::DevicesServed() == served + 1 && Ks() != nullptr && Ks() != first;
    })) << "a new child, bound";
    ZENTOR_KS_CAPABILITIES caps{};
    Ks()->Calls()->GetCapabilities(&caps);
    EXPECT_EQ(caps.CurrentRate, 176400u);
    EXPECT_NE(Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE).Handle, 0u);
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.requests,
              (std::vector<ULONG>{ZENTOR_MSG_SET_SAMPLE_RATE, ZENTOR_MSG_SET_SAMPLE_RATE}));
}

TEST_F(KsTest, ARateRequestNobodyAnswersIsFalseAfterASecond) {
    script_.react = false;
    PlugAndServe();
    const LONGLONG start = NowMs();
    EXPECT_FALSE(Ks()->Calls()->RequestSampleRate(96000));
    EXPECT_GE(NowMs() - start, 1000);
    EXPECT_LT(NowMs() - start, 1100);
    EXPECT_EQ(Driver()->CurrentRate(), 48000u);
}

// Levels and mutes the KS audio driver sets are stored and told to the service (3060); a
// channel index of 16 or an unknown endpoint stores and tells nothing.
TEST_F(KsTest, EndpointVolumesAreStoredAndToldToTheService) {
    PlugAndServe();
    IZentorKsCallInterface* calls = Ks()->Calls();
    const ULONGLONG capture = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE).Handle;
    calls->SetLevel(capture, 1, -1200);
    calls->SetMute(capture, 0, 5);
    calls->SetLevel(capture, 16, -600);
    calls->SetLevel(0xBAD, 0, -600);
    calls->SetMute(capture, 16, 1);
    LONG level = 77;
    UCHAR mute = 9;
    calls->GetLevel(capture, 1, &level);
    calls->GetMute(capture, 0, &mute);
    EXPECT_EQ(level, -1200);
    EXPECT_EQ(mute, 1);
    level = 77;
    calls->GetLevel(capture, 16, &level);
    calls->GetLevel(0xBAD, 0, &level);
    EXPECT_EQ(level, 77) << "left unchanged";
    ASSERT_TRUE(
        RunUntil([&] { return script_.Count(ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED) == 2; }));
    RunFor(100);
    EXPECT_EQ(script_.Count(ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED), 2u);
    std::lock_guard lock(script_.mutex);
    for (const auto& payload : script_.volumeNotices) {
        ASSERT_EQ(payload.size(), sizeof(ZENTOR_SOUND_DEVICE_VOLUME_NOTICE));
        ZENTOR_SOUND_DEVICE_VOLUME_NOTICE notice{};
        std::memcpy(&notice, payload.data(), sizeof notice);
        EXPECT_EQ(notice.DeviceId, Function().DeviceId());
        EXPECT_EQ(notice.Direction, ZENTOR_SOUND_DEVICE_CAPTURE);
        EXPECT_EQ(notice.EndpointId, kCaptureEndpointId);
    }
}

// A volume change from user mode reaches the KS audio driver 100 ms later; the same values
// again start nothing; after Release nothing is called.
TEST_F(KsTest, UserModeVolumeChangesReachTheKsDriverAfter100Ms) {
    PlugAndServe();
    const ULONGLONG render = Endpoint(ZENTOR_KS_ENDPOINT_RENDER_KIND1).Handle;
    auto setVolume = [&](LONG level) {
        ZENTOR_SOUND_DEVICE_VOLUME record{};
        record.Direction = ZENTOR_SOUND_DEVICE_RENDER;
        record.EndpointId = kRenderEndpointId;
        record.Level[0] = level;
        EXPECT_EQ(Run(u"panel.exe",
                      [&] {
                          HANDLE handle = control_test::Open();
                          const ULONGLONG id = DeviceList().Devices[0].DeviceId;
                          control_test::Call(handle, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id);
                          const DWORD error = control_test::Call(
                              handle, ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, &record, sizeof record);
                          CloseHandle(handle);
                          return error;
                      }),
                  0u);
    };
    setVolume(-300);
    const LONGLONG set = NowMs();
    ASSERT_TRUE(RunUntil([&] { return !Ks()->EndpointChanges().empty(); }));
    EXPECT_GE(NowMs() - set, 100);
    EXPECT_EQ(Ks()->EndpointChanges(), std::vector<ULONGLONG>{render});
    setVolume(-300);
    RunFor(300);
    EXPECT_EQ(Ks()->EndpointChanges().size(), 1u) << "the same values start no timer";
    auto device = Ks();
    device->Unbind();
    setVolume(-600);
    RunFor(300);
    EXPECT_EQ(device->EndpointChanges().size(), 1u);
    EXPECT_EQ(device->CallbackFaults(), std::vector<std::string>{});
}

} // namespace
} // namespace ks_test
