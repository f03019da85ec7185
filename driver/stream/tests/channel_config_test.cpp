// The channel configuration and the device controls of the streaming set-up through the
// control device: records checked field by field (a bad one changes nothing), loads refused
// once streaming is prepared, ports kept across a rate change with the same layout and
// rebuilt for another, S/PDIF through, the sound devices' volume and the mapping mode.
#include "driver/stream/tests/channel_fixture.h"

namespace stream_test {
namespace {

class ChannelConfigTest : public ChannelTest {
protected:
    // The base set-up runs first, then PlugDevice fills port_ and id_. RunAsService opens the
    // device by id_, so the plug has to come before the body of a test.
    void SetUp() override {
        ChannelTest::SetUp();
        PlugDevice();
    }
    // RunAsService brings streaming down once the body returns. A failed ASSERT in the body leaves
    // only that lambda, so the bring-down and the registry checks after AsService still run.
    void AsService(const std::function<void(Service&, HANDLE)>& body) { RunAsService(body); }
};

// Builds one ASIO entry that names half `sub` of a port; fields not set here stay zero.
ZENTOR_ASIO_CHANNEL_ENTRY Asio(ULONG type, ULONG index, ULONG sub) {
    ZENTOR_ASIO_CHANNEL_ENTRY e{};
    e.PortType = type;
    e.PortIndex = index;
    e.SubChannel = sub;
    return e;
}

// Writes the same port index into every pair slot, also those beyond `pairs`. A device of 2 pairs
// therefore names one port twice: Sound(ZENTOR_PORT_TYPE_I2S, 2, 0, 8) puts both pairs on I2S
// output 0, and its linkedCount is expected to be 2.
ZENTOR_SOUND_DEVICE_ENTRY Sound(ULONG type, ULONG pairs, ULONG index, ULONG endpoint) {
    ZENTOR_SOUND_DEVICE_ENTRY e{};
    e.PortType = type;
    e.PairCount = pairs;
    for (ULONG p = 0; p < ZENTOR_SOUND_DEVICE_MAX_PAIRS; ++p)
        e.PortIndex[p] = index;
    e.EndpointId = endpoint;
    return e;
}

// One way to spoil a good record. `code` decides which of the three good records is copied and
// which control call gets the copy, and `status` is the error that call must return.
struct BadRecord {
    const char* what;
    DWORD code;
    // Gets raw bytes sized for the record of `code`, so the type it casts to must be the one that
    // belongs to that code; another type could write past the buffer.
    std::function<void(UCHAR* record)> spoil; // spoils a good record of that code
    DWORD status;
};

// Each check of the three records: the load fails with its status and the configuration
// loaded before stays whole (ids, links, buses).
TEST_F(ChannelConfigTest, MalformedRecordsAreRefusedAndChangeNothing) {
    // Each case starts from a fresh good copy and spoils as little as it can, so the status can be
    // traced to one check. A spoiled entry must lie within the counts of the good record (2 ASIO
    // inputs, 1 ASIO output, 1 sound device each way, 2 buses), unless the case raises the count
    // itself.
    const std::vector<BadRecord> cases = {
        {"ASIO input count 33", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->InputCount = 33; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"ASIO output count far beyond", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->OutputCount = ~0u; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"ASIO port type 3", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->Inputs[1].PortType = 3; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"ASIO I2S index 16", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) {
             reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->Inputs[0].PortIndex = 16;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"ASIO S/PDIF index 8", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) {
             // The whole entry is replaced so that the type changes together with the index: 8 has
             // to be judged as an S/PDIF index, while the I2S case above uses 16.
             reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->Outputs[0] =
                 Asio(ZENTOR_PORT_TYPE_SPDIF, 8, 0);
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"ASIO sub-channel 2", ZENTOR_IOCTL_SET_ASIO_CHANNELS,
         [](UCHAR* r) {
             reinterpret_cast<ZENTOR_ASIO_CHANNEL_CONFIG*>(r)->Inputs[0].SubChannel = 2;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"sound device with 9 pairs", ZENTOR_IOCTL_SET_SOUND_DEVICES,
         [](UCHAR* r) {
             reinterpret_cast<ZENTOR_SOUND_DEVICE_CONFIG*>(r)->Capture[0].PairCount = 9;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"sound device kind 3", ZENTOR_IOCTL_SET_SOUND_DEVICES,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_SOUND_DEVICE_CONFIG*>(r)->Render[0].Kind = 3; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"sound device of DSD", ZENTOR_IOCTL_SET_SOUND_DEVICES,
         [](UCHAR* r) {
             reinterpret_cast<ZENTOR_SOUND_DEVICE_CONFIG*>(r)->Render[0].PortType =
                 ZENTOR_PORT_TYPE_DSD;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"sound device pair index 16", ZENTOR_IOCTL_SET_SOUND_DEVICES,
         [](UCHAR* r) {
             reinterpret_cast<ZENTOR_SOUND_DEVICE_CONFIG*>(r)->Capture[0].PortIndex[0] = 16;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"sound device capture count 33", ZENTOR_IOCTL_SET_SOUND_DEVICES,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_SOUND_DEVICE_CONFIG*>(r)->CaptureCount = 33; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        // The mixer has virtual output nodes for 4 stereo buses.
        {"five virtual buses", ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS,
         [](UCHAR* r) {
             auto* v = reinterpret_cast<ZENTOR_VIRTUAL_CHANNEL_CONFIG*>(r);
             // Entries 0 and 1 are virtual from the good record and entry 4 is made so here, but 2
             // and 3 stay zeroed. The status expected is the one for a bad count, not the one the
             // last case expects for an entry of the wrong type.
             v->Count = 5;
             v->Entries[4].PortType = ZENTOR_PORT_TYPE_VIRTUAL;
         },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"virtual second count", ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS,
         [](UCHAR* r) { reinterpret_cast<ZENTOR_VIRTUAL_CHANNEL_CONFIG*>(r)->SecondCount = 1; },
         DWORD(ZENTOR_STATUS_INVALID_PARAMETER)},
        {"virtual entry of I2S", ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS,
         [](UCHAR* r) {
             // The count of 2 stays good and only the type is wrong. This is the one case that
             // expects NOT_SUPPORTED instead of INVALID_PARAMETER.
             reinterpret_cast<ZENTOR_VIRTUAL_CHANNEL_CONFIG*>(r)->Entries[0].PortType =
                 ZENTOR_PORT_TYPE_I2S;
         },
         DWORD(ZENTOR_STATUS_NOT_SUPPORTED)},
    };
    // The good records. The ASIO inputs are the two halves of I2S input 1, which gives the count
    // of 2 checked in the id list below.
    ZENTOR_ASIO_CHANNEL_CONFIG asio{};
    asio.InputCount = 2;
    asio.Inputs[0] = Asio(ZENTOR_PORT_TYPE_I2S, 1, 0);
    asio.Inputs[1] = Asio(ZENTOR_PORT_TYPE_I2S, 1, 1);
    asio.OutputCount = 1;
    asio.Outputs[0] = Asio(ZENTOR_PORT_TYPE_I2S, 0, 0);
    ZENTOR_SOUND_DEVICE_CONFIG sound{};
    sound.CaptureCount = 1;
    sound.Capture[0] = Sound(ZENTOR_PORT_TYPE_I2S, 1, 1, 7);
    sound.RenderCount = 1;
    sound.Render[0] = Sound(ZENTOR_PORT_TYPE_I2S, 2, 0, 8);
    // Two buses, so that finding bus index 1 after the prepare proves the whole count was taken,
    // not just the first entry.
    ZENTOR_VIRTUAL_CHANNEL_CONFIG buses{};
    buses.Count = 2;
    buses.Entries[0].PortType = buses.Entries[1].PortType = ZENTOR_PORT_TYPE_VIRTUAL;
    AsService([&](Service& service, HANDLE h) {
        // All three loads come before the first BringTo, because the same calls are refused once
        // streaming is prepared.
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &buses, sizeof buses), 0u);
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asio, sizeof asio), 0u);
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound, sizeof sound), 0u);
        // The input ids can already be read before any prepare. This list is the baseline that
        // each refused load is compared with.
        ZENTOR_CHANNEL_ID_LIST before{};
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS, nullptr, 0, &before, sizeof before),
                  0u);
        ASSERT_EQ(before.Count, 2u);
        for (const BadRecord& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<UCHAR> record(c.code == ZENTOR_IOCTL_SET_ASIO_CHANNELS   ? sizeof asio
                                      : c.code == ZENTOR_IOCTL_SET_SOUND_DEVICES ? sizeof sound
                                                                                 : sizeof buses);
            // A new copy for each case keeps one case's damage out of the next. The full size is
            // sent too, so a refusal comes from the spoiled field and not from a short record.
            std::memcpy(record.data(),
                        c.code == ZENTOR_IOCTL_SET_ASIO_CHANNELS ? static_cast<const void*>(&asio)
                        : c.code == ZENTOR_IOCTL_SET_SOUND_DEVICES
                            ? static_cast<const void*>(&sound)
                            : static_cast<const void*>(&buses),
                        record.size());
            c.spoil(record.data());
            EXPECT_EQ(Call(h, c.code, record.data(), DWORD(record.size())), c.status);
            // Zeroed like `before`, since memcmp covers the whole list, including id slots beyond
            // Count. This catches changes to the ASIO inputs only; the sound devices and buses are
            // checked through the prepare after the loop.
            ZENTOR_CHANNEL_ID_LIST after{};
            ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS, nullptr, 0, &after, sizeof after),
                      0u);
            EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "the same ASIO channels";
        }
        // And what was loaded works: the ports, buses and links of the next prepare.
        service.BringTo(kReady);
        EXPECT_NE(Channels().FindChannel(false, 1, ZENTOR_PORT_TYPE_VIRTUAL), nullptr);
        EXPECT_EQ(Channels().FindSoundDevice(ZENTOR_SOUND_DEVICE_CAPTURE, 7)->linkedCount, 1u);
        // Two links on one port: both pairs of this device name I2S output 0, and each pair
        // counts.
        EXPECT_EQ(Channels().FindSoundDevice(ZENTOR_SOUND_DEVICE_RENDER, 8)->linkedCount, 2u);
        ZENTOR_CHANNEL_INFO info{};
        // An id read before the prepare must still name its channel afterwards.
        const ULONGLONG first = before.Ids[0];
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_CHANNEL_INFO, &first, sizeof first, &info, sizeof info),
                  0u);
        EXPECT_EQ(info.Direction, ZENTOR_CHANNEL_DIRECTION_INPUT);
        EXPECT_EQ(ULONGLONG{info.DeviceId}, id_);
        // Once prepared, loads are refused.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asio, sizeof asio), kNotPossible);
        // These are the same good records that loaded above, so only the prepared state can be the
        // reason for the refusal.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound, sizeof sound), kNotPossible);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &buses, sizeof buses), kNotPossible);
    });
}

// Two ASIO channels naming the same half: the first is linked, the second is not; a sound
// device naming a port the rate lacks stays unlinked.
TEST_F(ChannelConfigTest, AHalfTakesTheFirstAsioChannelAndMissingPortsLinkNothing) {
    AsService([&](Service& service, HANDLE h) {
        ZENTOR_ASIO_CHANNEL_CONFIG asio{};
        asio.InputCount = 2;
        // Two identical entries are no error for the load, which returns 0. The conflict shows
        // only at the prepare, where list order decides: entry 0 gets the half and entry 1 is left
        // with a null one.
        asio.Inputs[0] = Asio(ZENTOR_PORT_TYPE_I2S, 0, 1);
        asio.Inputs[1] = Asio(ZENTOR_PORT_TYPE_I2S, 0, 1);
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asio, sizeof asio), 0u);
        ZENTOR_SOUND_DEVICE_CONFIG sound{};
        sound.CaptureCount = 1;
        sound.Capture[0] = Sound(ZENTOR_PORT_TYPE_I2S, 1, 5, 9); // no I2S input 5
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound, sizeof sound), 0u);
        service.BringTo(kReady);
        EXPECT_NE(Channels().AsioChannelAt(true, 0)->half, nullptr);
        EXPECT_EQ(Channels().AsioChannelAt(true, 1)->half, nullptr);
        // The device itself is still found by its endpoint id; only its pair has no port to link
        // to.
        EXPECT_EQ(Channels().FindSoundDevice(ZENTOR_SOUND_DEVICE_CAPTURE, 9)->linkedCount, 0u);
    });
}

// 44.1 and 48 kHz share their layout: the ports (and their mapping modes and links) stay; a
// rate of another layout rebuilds them and tells everyone (3050); back at 48 kHz the rebuilt
// input reads its stored mapping mode again.
TEST_F(ChannelConfigTest, PortsStayForTheSameLayoutAndAreRebuiltForAnother) {
    AsService([&](Service& service, HANDLE h) {
        // Brings streaming down, sets the rate and prepares again. The order matters, as the ports
        // are kept or rebuilt for the rate in force at the prepare.
        auto prepareAt = [&](ULONG rate) {
            service.BringDown();
            ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
            Drain(h, true);
            service.BringTo(kReady);
        };
        prepareAt(48000);
        // Kept to compare addresses: the same pointer at 44.1 kHz means the port was not rebuilt.
        // It must not be used after the change to 176.4 kHz, which replaces the ports.
        HwPort* input = Channels().FindInputChannel(ZENTOR_PORT_TYPE_I2S, 1);
        ASSERT_NE(input, nullptr);
        ZENTOR_CHANNEL_MAPPING_MODE mapping{ZENTOR_PORT_TYPE_I2S, 1, 3};
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping), 0u);
        prepareAt(44100);
        EXPECT_EQ(Channels().FindInputChannel(ZENTOR_PORT_TYPE_I2S, 1), input) << "kept";
        prepareAt(176400); // no S/PDIF port: another layout
        ZENTOR_STREAMING_STATE record = service.Record();
        EXPECT_EQ(record.CurrentRate, 176400u);
        EXPECT_EQ(Channels().FindChannel(true, 0, ZENTOR_PORT_TYPE_SPDIF), nullptr);
        prepareAt(48000);
        EXPECT_NE(Channels().FindChannel(true, 0, ZENTOR_PORT_TYPE_SPDIF), nullptr);
        // Mode starts at 0, so the 3 expected below can only have been filled in by the driver.
        ZENTOR_CHANNEL_MAPPING_MODE read{ZENTOR_PORT_TYPE_I2S, 1, 0};
        ASSERT_EQ(
            Call(h, ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE, &read, sizeof read, &read, sizeof read),
            0u);
        EXPECT_EQ(read.Mode, 3u) << "read again from the port's key";
    });
    // Read after the service has ended, so the mode is in the registry and not just in the port. A
    // missing value would read as ~0 and fail here.
    EXPECT_EQ(DeviceSetting(u"\\I2S_I1", u"MappingMode"), 3u);
}

// The layout change reaches every connection as 3050 with the device id.
TEST_F(ChannelConfigTest, ALayoutChangeIsAnnounced) {
    AsService([&](Service& service, HANDLE h) {
        // A second connection besides the service's own handle, to show that the message is not
        // sent only to the one that changed the rate.
        HANDLE listener = control_test::Open();
        HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(control_test::SetEvents(listener, a, b), 0u);
        // A first prepare and bring-down at the starting rate, so that the next prepare is a
        // change of layout. The drain then empties the listener's queue, and the first message
        // read afterwards belongs to that change.
        service.BringTo(kReady);
        service.BringDown();
        Drain(listener, true);
        ULONG rate = 176400;
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
        service.BringTo(kReady);
        const control_test::Read message = control_test::ReadQueue(listener, true);
        ASSERT_EQ(message.error, 0u);
        EXPECT_EQ(message.header.Code, ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED);
        ULONGLONG id = 0;
        // The size is checked before the copy, which would otherwise read past a shorter payload.
        ASSERT_EQ(message.payload.size(), sizeof id);
        std::memcpy(&id, message.payload.data(), sizeof id);
        EXPECT_EQ(id, id_);
        CloseHandle(listener);
        CloseHandle(a);
        CloseHandle(b);
    });
}

// The device controls: S/PDIF through is control register bit 3 and persists; the mapping
// mode record names an existing I2S input; the volume record of a sound device is stored,
// read back, and a change is told to the KS children 100 ms later (once for two equal sets).
TEST_F(ChannelConfigTest, DeviceControlsReachTheInterfaceAndTheirRecords) {
    AsService([&](Service& service, HANDLE h) {
        // The reserved words and an Enable of 5 are accepted. The 5 is read back as 1 and stored
        // as 1, so Enable acts as a flag.
        ZENTOR_SPDIF_THROUGH through{0xAAAA, 0xBBBB, 5};
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SPDIF_THROUGH, &through, sizeof through), 0u);
        EXPECT_EQ(Device(port_).Plane().Lock()->registers.Read(0) & 0x8, 0x8u);
        // The reserved words differ from those of the set call, so getting 1 back shows that they
        // come from this request and not from the stored 0xAAAA.
        ZENTOR_SPDIF_THROUGH read{1, 2, 0};
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_THROUGH, &read, sizeof read, &read, sizeof read),
                  0u);
        EXPECT_EQ(read.Enable, 1u);
        EXPECT_EQ(read.Reserved1, 1u) << "returned as sent";

        ZENTOR_CHANNEL_MAPPING_MODE mapping{ZENTOR_PORT_TYPE_I2S, 1, 2};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping),
                  DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND))
            << "no ports before the first prepare";
        ZENTOR_SOUND_DEVICE_CONFIG sound{};
        sound.RenderCount = 1;
        sound.Render[0] = Sound(ZENTOR_PORT_TYPE_I2S, 1, 0, 4);
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound, sizeof sound), 0u);
        service.BringTo(kReady);
        // The record refused above now succeeds unchanged, because the prepare has created I2S
        // input 1.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping), 0u);
        mapping.PortType = ZENTOR_PORT_TYPE_DSD;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping),
                  DWORD(ZENTOR_STATUS_INVALID_PARAMETER));
        // Mode 4 is just past the modes 0 to 3. A bad mode or port type is an invalid parameter,
        // while a well-formed record for a missing port, such as index 5 below, is not found.
        mapping = {ZENTOR_PORT_TYPE_I2S, 1, 4};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping),
                  DWORD(ZENTOR_STATUS_INVALID_PARAMETER));
        mapping = {ZENTOR_PORT_TYPE_I2S, 5, 1};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping),
                  DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));

        ZENTOR_SOUND_DEVICE_VOLUME volume{};
        volume.Direction = ZENTOR_SOUND_DEVICE_RENDER;
        volume.EndpointId = 4;
        volume.Level[0] = -1200;
        // The device has a single pair, yet a level this far beyond it is stored and read back as
        // well.
        volume.Level[15] = 7;
        // Only the lowest bit is kept, so 3 is read back as 1.
        volume.Mute[1] = 3; // bit 0 counts
        // Taken before the first set, since the checks below count notices relative to it.
        const ULONG notices = FunctionDevice(port_)->EndpointNotices();
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, &volume, sizeof volume), 0u);
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, &volume, sizeof volume), 0u);
        ZENTOR_SOUND_DEVICE_VOLUME back{};
        back.Direction = ZENTOR_SOUND_DEVICE_RENDER;
        back.EndpointId = 4;
        ASSERT_EQ(
            Call(h, ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, &back, sizeof back, &back, sizeof back),
            0u);
        EXPECT_EQ(back.Level[0], -1200);
        EXPECT_EQ(back.Level[15], 7);
        EXPECT_EQ(back.Mute[1], 1u);
        // Has to run within 100 ms of the first set. The sleep of 150 ms then passes the delay
        // with 50 ms to spare, and exactly one more notice shows that the second, equal set added
        // none.
        EXPECT_EQ(FunctionDevice(port_)->EndpointNotices(), notices) << "not before 100 ms";
        Sleep(150);
        EXPECT_EQ(FunctionDevice(port_)->EndpointNotices(), notices + 1);
        // Matches neither capture nor render, so the lookup fails although endpoint 4 exists.
        back.Direction = 3;
        EXPECT_EQ(
            Call(h, ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, &back, sizeof back, &back, sizeof back),
            DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
        // Endpoint 4 was loaded as a render device only. Direction and id must both match, and a
        // set with the wrong direction is refused just as a get is.
        back.Direction = ZENTOR_SOUND_DEVICE_CAPTURE; // the endpoint renders
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, &back, sizeof back),
                  DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
    });
    EXPECT_EQ(DeviceSetting(u"", u"EnableSpdifThrough"), 1u);
    // Still the 2 from the one accepted call: the refused records after it left the stored mode
    // alone.
    EXPECT_EQ(DeviceSetting(u"\\I2S_I1", u"MappingMode"), 2u);
}

} // namespace
} // namespace stream_test
