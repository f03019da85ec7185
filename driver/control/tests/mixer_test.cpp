// The mixer and level-meter codes through the real driver, as the control panel and the
// service use them, on a device whose mixer is set up with test channels (the channel set of
// one I2S output port and one I2S input port): requests and their refusals, notifications,
// the level-meter role, and the "Mixer" tree across a machine restart.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/control/tests/control_machine.h"
#include "zentor_device_records.h"

namespace control_test {
namespace {

// The kind sits in the low byte and the index starts at bit 8, so Node(2, 1) is 0x102. A kind
// above 255 would run into the index.
constexpr ULONG Node(ULONG kind, ULONG index) {
    return kind | index << 8;
}

class MixerControlTest : public ControlTest {
protected:
    // The node holds pointers to the fifo and hook beside it, so a TestNode must stay at one
    // address for as long as the mixer uses it.
    struct TestNode {
        SampleFifo fifo;
        SampleBuffer hook;
        MixerNode node;
    };

    void SetUp() override {
        ControlTest::SetUp();
        PlugAndSetUp();
    }
    void TearDown() override {
        // The device goes before the channels because its mixer was given pointers into nodes_. A
        // test that has already unplugged leaves port_ at 0 and skips this step.
        if (port_ != 0)
            Unplug(port_);
        nodes_.clear();
        ControlTest::TearDown();
    }

    // Plugs the interface and sets its mixer up with the test channels: outputs I2S 0/1,
    // inputs playback 0/1 and I2S input 0/1.
    void PlugAndSetUp() {
        port_ = Plug(driver_test::ApplicationDevice());
        // Read again after each plug, since OpenBound names the device by this id.
        deviceId_ = DeviceList().Devices[0].DeviceId;
        std::vector<const MixerNode*> in;
        std::vector<const MixerNode*> out;
        // The order of both lists fixes the matrix indices used in the tests: outputs 0 and 1 are
        // Node(0, 0) and Node(0, 1), inputs 0 and 1 are the playback channels, and inputs 2 and 3
        // the I2S ones. The same address can therefore stand for an input and an output, told
        // apart only by the list it is in.
        for (ULONG a : {Node(0, 0), Node(0, 1)})
            out.push_back(Add(a));
        for (ULONG a : {Node(2, 0), Node(2, 1), Node(0, 0), Node(0, 1)})
            in.push_back(Add(a));
        UsbFunctionDevice* device = FunctionDevice(port_);
        ASSERT_NE(device, nullptr);
        // The device lock is held for Setup alone. The status is checked after Unlock, because a
        // failing ASSERT returns from this function and would leave the device locked.
        device->Lock();
        const NTSTATUS status =
            device->Mixer().Setup(in.data(), ULONG(in.size()), out.data(), ULONG(out.size()), {});
        device->Unlock();
        ASSERT_EQ(status, STATUS_SUCCESS);
    }
    // Returns a pointer that stays good while nodes_ grows: the vector moves its unique_ptrs, not
    // the TestNodes they own. It ends when nodes_ is cleared.
    const MixerNode* Add(ULONG address) {
        auto n = std::make_unique<TestNode>();
        EXPECT_EQ(n->fifo.Allocate(64), STATUS_SUCCESS);
        n->node = {&n->fifo, &n->hook, address};
        nodes_.push_back(std::move(n));
        return &nodes_.back()->node;
    }
    // Removes the device (its mixer is saved) and frees the test channels.
    void UnplugAndFree() {
        Unplug(port_);
        // Keeps TearDown from unplugging the same port a second time.
        port_ = 0;
        nodes_.clear();
    }
    MatrixMixer& Mixer() { return FunctionDevice(port_)->Mixer(); }

    // Opens a connection and ties it to the plugged device, which the mixer requests here rely on.
    // The caller closes the handle.
    HANDLE OpenBound() {
        HANDLE h = Open();
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId_, sizeof deviceId_), 0u);
        return h;
    }

    unsigned port_ = 0;
    ULONGLONG deviceId_ = 0;
    std::vector<std::unique_ptr<TestNode>> nodes_;
};

TEST_F(MixerControlTest, SettingsPersistAcrossARestart) {
    Run(u"panel.exe", [&] {
        HANDLE h = OpenBound();
        ULONG selector = 0;
        ULONG nodes[4] = {};
        // Selector 0 lists the outputs: two addresses of 4 bytes give the 8 bytes expected below.
        IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_MIXER_NODES, &selector, 4, nodes, sizeof nodes);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 8u);
        EXPECT_EQ(nodes[1], Node(0, 1));
        selector = 1;
        // Room for one address when two are due is an error, not a shortened list.
        r = Ioctl(h, ZENTOR_IOCTL_GET_MIXER_NODES, &selector, 4, nodes, 4);
        EXPECT_EQ(r.error, ZENTOR_STATUS_INVALID_BUFFER_SIZE) << "two hardware inputs";
        selector = 4;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_MIXER_NODES, &selector, 4, nodes, 16),
                  ZENTOR_STATUS_INVALID_PARAMETER);

        // An entry names the output first and the input second, while the Matrix() calls below
        // take the input index first. So the first entry, Node(0, 1) fed by Node(0, 0), is checked
        // as crosspoint (2, 1). Bit 0x01 of the flags is what makes the route: 0x09 leaves it on,
        // 0x08 leaves it off.
        const ZENTOR_MIXER_CROSSPOINT set[] = {
            {Node(0, 1), Node(0, 0), -600, 0x09, 0}, // monitoring: input 0 to output 1
            {Node(0, 0), Node(2, 0), -300, 0x08, 0}, // the default route taken away
        };
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, set, sizeof set), 0u);
        // Both entries address output 1, at gain stages 0 and 1. The stages add up, so the matrix
        // must show -600 + 300 = -300.
        const ZENTOR_MIXER_OUTPUT_GAIN gains[] = {{Node(0, 1), 0, 0x08, -600},
                                                  {Node(0, 1), 1, 0x08, 300}};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS, gains, sizeof gains), 0u);
        CloseHandle(h);
        return 0u;
    });
    EXPECT_EQ(Mixer().Matrix().OutputGain(1), MixerGain(-300));
    EXPECT_TRUE(Mixer().InputMonitoring());
    EXPECT_TRUE(FunctionDevice(port_)->HardwareInputRouted());

    // The order matters: unplugging saves the mixer, the restart follows, and only then is a
    // device plugged with freshly made channels. Whatever matches afterwards was read back from
    // the saved settings.
    UnplugAndFree();
    Restart();
    PlugAndSetUp();

    EXPECT_FALSE(Mixer().Matrix().Routed(0, 0));
    EXPECT_TRUE(Mixer().Matrix().Routed(2, 1));
    EXPECT_EQ(Mixer().Matrix().CrosspointGain(2, 1), MixerGain(-600));
    EXPECT_EQ(Mixer().Matrix().OutputGain(1), MixerGain(-300));
    Run(u"panel.exe", [&] {
        HANDLE h = OpenBound();
        // The same buffer carries the question and the answer. Weight and Flags start at 0, so the
        // values found afterwards can only come from the driver.
        ZENTOR_MIXER_CROSSPOINT x[] = {{Node(0, 1), Node(0, 0), 0, 0, 0},
                                       {Node(0, 0), Node(2, 0), 0, 0, 0}};
        IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS, x, sizeof x, x, sizeof x);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, sizeof x);
        EXPECT_EQ(x[0].Weight, -600);
        EXPECT_EQ(x[0].Flags, 0x09);
        EXPECT_EQ(x[1].Weight, -300);
        EXPECT_EQ(x[1].Flags, 0x08);
        ZENTOR_MIXER_OUTPUT_GAIN g[] = {{Node(0, 1), 0, 0, 0}, {Node(0, 1), 1, 0, 0}};
        r = Ioctl(h, ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS, g, sizeof g, g, sizeof g);
        EXPECT_EQ(r.error, 0u);
        // The stages come back one by one, -600 and 300, although the matrix works with their sum.
        EXPECT_EQ(g[0].Gain, -600);
        EXPECT_EQ(g[1].Gain, 300);
        // Only stages 0 and 1 exist; the next index is refused.
        ZENTOR_MIXER_OUTPUT_GAIN stage2{Node(0, 1), 2, 0, 0};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS, &stage2, 8, &stage2, 8),
                  ZENTOR_STATUS_INVALID_PARAMETER);
        CloseHandle(h);
        return 0u;
    });
}

// 3051 reaches every other process but not the setter's; input monitoring reaches the server.
TEST_F(MixerControlTest, NotificationsSkipTheSettersProcess) {
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    std::vector<ULONG> serviceHeard;
    Start(u"service.exe", [&] {
        HANDLE h = Open();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), 0u);
        ready = true;
        while (!done)
            Sleep(1);
        // Written by the service program and read by the test body only after WaitForExit, so it
        // needs no lock.
        serviceHeard = Drain(h, true);
        CloseHandle(b);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return ready.load(); }));
    std::vector<ULONG> panelHeard;
    Run(u"panel.exe", [&] {
        HANDLE h = OpenBound();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
        const ZENTOR_MIXER_OUTPUT_GAIN gain{Node(0, 0), 0, 0, -100};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS, &gain, sizeof gain), 0u);
        // Bit 0x01 routes the I2S input Node(0, 1) to output 0, which turns input monitoring on as
        // well as changing a crosspoint.
        const ZENTOR_MIXER_CROSSPOINT x{Node(0, 0), Node(0, 1), 0, 0x01, 0};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, &x, sizeof x), 0u);
        // An output without a slot: refused, and nothing posted for it.
        const ZENTOR_MIXER_CROSSPOINT none{Node(0, 5), Node(0, 1), 0, 0x01, 0};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, &none, sizeof none),
                  ZENTOR_STATUS_INVALID_PARAMETER);
        // Without this pause the panel's queue could look empty just because delivery had not
        // happened yet.
        Sleep(100); // notifications are delivered by a work item
        panelHeard = Drain(h, true);
        CloseHandle(b);
        CloseHandle(h);
        return 0u;
    });
    done = true;
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_TRUE(panelHeard.empty());
    // The gain change gives the first code. The crosspoint gives the other two, monitoring ahead
    // of the crosspoint code. A fourth entry would mean that the refused output was announced.
    EXPECT_EQ(serviceHeard,
              (std::vector<ULONG>{ZENTOR_MSG_MIXER_OUTPUTS_CHANGED, ZENTOR_MSG_INPUT_MONITORING_ON,
                                  ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED}));
}

TEST_F(MixerControlTest, LevelMeterRoleSwitchesTheMetersAndReadsAreInPlace) {
    EXPECT_FALSE(Mixer().Meter(0).Enabled());
    std::atomic<bool> registered{false};
    std::atomic<bool> done{false};
    Start(u"panel.exe", [&] {
        HANDLE h = OpenBound();
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_LEVEL_METERS), 0u);
        // The seeds 5 and 0 both differ from the expected level, so -12000 shows that the driver
        // wrote the entry. The entries are answered in the order asked, with their addresses kept.
        ZENTOR_METER_ENTRY in[] = {{Node(2, 1), 5, 0}, {Node(0, 0), 5, 0}};
        IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_MIXER_INPUT_METERS, in, sizeof in, in, sizeof in);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, sizeof in);
        EXPECT_EQ(in[0].Node, Node(2, 1));
        EXPECT_EQ(in[0].Level, -12000);
        EXPECT_EQ(in[1].Level, -12000);
        ZENTOR_METER_ENTRY out[] = {{Node(0, 1), 5, 0}};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS, out, 8, out, 8), 0u);
        EXPECT_EQ(out[0].Level, -12000);
        ZENTOR_METER_ENTRY missing[] = {{Node(0, 2), 5, 0}};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS, missing, 8, missing, 8),
                  ZENTOR_STATUS_INVALID_PARAMETER);
        // An entry takes 8 bytes, so 12 is one and a half entries and fails on size before any
        // address matters.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS, in, 12, in, 12),
                  ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
        registered = true;
        // The connection has to stay open while the test body looks at the meters, since the role
        // ends with it.
        while (!done)
            Sleep(1);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return registered.load(); }));
    EXPECT_TRUE(Mixer().Meter(0).Enabled());
    // An index past the range of the inputs, to see that the role switches on more than the first
    // input meter.
    EXPECT_TRUE(Mixer().Meter(kMixerMaxInputs + 1).Enabled());
    done = true;
    for (auto& p : started_)
        p->WaitForExit();
    // Polled, because the meters may go off a little after the program has exited.
    ASSERT_TRUE(RunUntil([&] { return !Mixer().Meter(0).Enabled(); }));
}

TEST_F(MixerControlTest, DeviceOptionsReachTheMixer) {
    Run(u"panel.exe", [&] {
        HANDLE h = OpenBound();
        // The one-byte value 2 must turn on bypass and leave the mute override off.
        const UCHAR two = 2;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_DEVICE_OPTION_A, &two, 1), 0u);
        CloseHandle(h);
        return 0u;
    });
    EXPECT_TRUE(Mixer().Matrix().Bypass());
    EXPECT_FALSE(Mixer().Matrix().MuteOverride());
}

} // namespace
} // namespace control_test
