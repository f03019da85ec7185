// The matrix mixer on a kernel of its own, with test channels standing in for the channel set:
// set-up and default routing, the node table and its requests, notifications, the mix with
// meters and plug-in hooks, and the "Mixer" registry tree.
#include "driver/dsp/matrix_mixer.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/tests/kernel_machine.h"

namespace {

using platform::kernel::RegistryRoot;
using platform::kernel::RegistryValue;

constexpr ULONG Node(ULONG kind, ULONG index) {
    return kind | index << 8;
}

// One mixer node with its buffers, as a channel half has them.
struct TestNode {
    SampleFifo fifo;
    SampleBuffer hook;
    MixerNode node;
};

struct Notice {
    ULONG code;
    const ClientConnection* sender;
};

constexpr char16_t kDeviceKey[] = u"SYSTEM\\MixerTest";

class MixerTest : public driver_test::KernelMachineTest, public MixerHost {
protected:
    void SetUp() override {
        // The device key exists; its "Mixer" subkey is created by the mixer.
        ASSERT_EQ(K().Registry().SetDword(RegistryRoot::LocalMachine, kDeviceKey, u"Present", 1),
                  STATUS_SUCCESS);
        mixer_ = std::make_unique<MatrixMixer>(this);
    }
    void TearDown() override {
        mixer_.reset();
        nodes_.clear();
        KernelMachineTest::TearDown();
    }

    KIRQL LockMixer() override { return PASSIVE_LEVEL; }
    void UnlockMixer(KIRQL) override {}
    void PostMixerNotification(ULONG code, const ClientConnection* sender) override {
        notices_.push_back({code, sender});
    }
    NTSTATUS OpenMixerKey(RegistryKey& key) override {
        if (!registry_)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return key.Open(nullptr, u"\\Registry\\Machine\\SYSTEM\\MixerTest\\Mixer", kKeyReadWrite,
                        true);
    }

    TestNode* Add(ULONG address, ULONG capacity = 64, bool hook = false) {
        auto n = std::make_unique<TestNode>();
        EXPECT_EQ(n->fifo.Allocate(capacity), STATUS_SUCCESS);
        if (hook) {
            EXPECT_EQ(n->hook.Allocate(capacity), STATUS_SUCCESS);
        }
        n->node = {&n->fifo, &n->hook, address};
        nodes_.push_back(std::move(n));
        return nodes_.back().get();
    }

    // The channel set of one I2S output port, one S/PDIF output port, one virtual bus and one
    // I2S input port, in the order the channel-set manager lists them.
    NTSTATUS SetupTypical(const MixerPluginHooks& hooks = {}, bool hookBuffers = false) {
        outputs_.clear();
        inputs_.clear();
        for (ULONG address :
             {Node(0, 0), Node(0, 1), Node(1, 0), Node(1, 1), Node(5, 0), Node(5, 1)})
            outputs_.push_back(Add(address, 64, hookBuffers));
        for (ULONG address :
             {Node(2, 0), Node(2, 1), Node(3, 0), Node(3, 1), Node(0, 0), Node(0, 1)})
            inputs_.push_back(Add(address, 64, hookBuffers));
        return Setup(hooks);
    }
    NTSTATUS Setup(const MixerPluginHooks& hooks = {}) {
        std::vector<const MixerNode*> in;
        std::vector<const MixerNode*> out;
        for (TestNode* n : inputs_)
            in.push_back(&n->node);
        for (TestNode* n : outputs_)
            out.push_back(&n->node);
        return mixer_->Setup(in.data(), ULONG(in.size()), out.data(), ULONG(out.size()), hooks);
    }

    // Fills every input with `value` for `frames` frames and runs one millisecond.
    void Run(ULONG frames, const std::vector<LONG>& values) {
        for (size_t l = 0; l < inputs_.size(); ++l) {
            inputs_[l]->fifo.Reset();
            for (ULONG i = 0; i < frames; ++i)
                inputs_[l]->fifo.Push(l < values.size() ? values[l] : 0);
        }
        for (TestNode* n : outputs_)
            n->fifo.Reset();
        mixer_->ProcessMillisecond(frames, KernelForms::Baseline());
    }
    LONG Out(size_t slot, ULONG i = 0) const { return outputs_[slot]->fifo.Data()[i]; }

    ZENTOR_MIXER_CROSSPOINT Crosspoint(ULONG out, ULONG in) {
        ZENTOR_MIXER_CROSSPOINT x{out, in, 0, 0, 0};
        EXPECT_EQ(mixer_->GetCrosspoints(&x, 1), STATUS_SUCCESS);
        return x;
    }
    NTSTATUS SetCrosspoint(ULONG out, ULONG in, SHORT weight, UCHAR flags) {
        const ZENTOR_MIXER_CROSSPOINT x{out, in, weight, flags, 0};
        return mixer_->SetCrosspoints(&x, 1, sender_);
    }
    NTSTATUS SetGain(ULONG out, UCHAR stage, SHORT gain, UCHAR flags) {
        const ZENTOR_MIXER_OUTPUT_GAIN g{out, stage, flags, gain};
        return mixer_->SetOutputGains(&g, 1, sender_);
    }
    std::vector<ULONG> Codes() const {
        std::vector<ULONG> codes;
        for (const Notice& n : notices_)
            codes.push_back(n.code);
        return codes;
    }
    bool HasValue(const std::u16string& path, const char16_t* name, DWORD* value = nullptr) {
        RegistryValue v;
        if (!NT_SUCCESS(K().Registry().QueryValue(RegistryRoot::LocalMachine,
                                                  u"SYSTEM\\MixerTest\\Mixer\\" + path, name, &v)))
            return false;
        if (value != nullptr && v.data.size() >= 4)
            std::memcpy(value, v.data.data(), 4);
        return true;
    }

    std::unique_ptr<MatrixMixer> mixer_;
    std::vector<std::unique_ptr<TestNode>> nodes_;
    std::vector<TestNode*> inputs_;
    std::vector<TestNode*> outputs_;
    std::vector<Notice> notices_;
    bool registry_ = true;
    const ClientConnection* sender_ = reinterpret_cast<const ClientConnection*>(0x1000);
};

TEST_F(MixerTest, SetupRoutesEachPlaybackToItsOwnOutput) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->Active());
    const MixMatrix& m = mixer_->Matrix();
    for (ULONG k = 0; k < 6; ++k)
        for (ULONG l = 0; l < 6; ++l)
            EXPECT_EQ(m.Routed(l, k), k == l && k < 4) << "input " << l << " output " << k;
    EXPECT_EQ(m.CrosspointGain(0, 0), kMixerUnityGain);
    const ZENTOR_MIXER_CROSSPOINT x = Crosspoint(Node(1, 1), Node(3, 1));
    EXPECT_EQ(x.Weight, 0);
    EXPECT_EQ(x.Flags, kMixerFlagOn);
    EXPECT_EQ(Crosspoint(Node(5, 0), Node(0, 0)).Flags, 0) << "no default for virtual buses";
    EXPECT_FALSE(mixer_->InputMonitoring());
    EXPECT_TRUE(notices_.empty());
    // Playback reaches its output.
    Run(48, {0x123400, 0x234500, 0x345600, 0x456700, 0x567800, 0x678900});
    EXPECT_EQ(Out(0, 47), 0x123400);
    EXPECT_EQ(Out(3, 0), 0x456700);
    EXPECT_EQ(Out(4), 0);
    EXPECT_EQ(outputs_[0]->fifo.Fill(), 48u);
}

TEST_F(MixerTest, SetupRefusesWhatTheMatrixCannotHold) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    struct Case {
        const char* what;
        std::vector<ULONG> inputs;
        std::vector<ULONG> outputs;
    } cases[] = {
        {"output kind 2", {Node(2, 0)}, {Node(2, 0)}},
        {"input kind 5", {Node(5, 0)}, {Node(0, 0)}},
        {"upmixer index 6", {Node(4, 6)}, {Node(0, 0)}},
        {"S/PDIF index 2", {Node(2, 0)}, {Node(1, 2)}},
        {"bits above the index", {Node(2, 0) | 0x10000}, {Node(0, 0)}},
        {"35 outputs", {}, std::vector<ULONG>(35, Node(0, 0))},
        {"43 inputs", std::vector<ULONG>(43, Node(2, 0)), {}},
    };
    for (const Case& c : cases) {
        inputs_.clear();
        outputs_.clear();
        for (ULONG a : c.inputs)
            inputs_.push_back(Add(a));
        for (ULONG a : c.outputs)
            outputs_.push_back(Add(a));
        EXPECT_EQ(Setup(), AsNtStatus(ZENTOR_STATUS_FAILED)) << c.what;
        EXPECT_FALSE(mixer_->Active()) << c.what;
        EXPECT_EQ(mixer_->OutputCount(), 0u) << c.what;
    }
}

TEST_F(MixerTest, OutputStagesAddAndClamp) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    struct Case {
        SHORT stage0, stage1;
        LONG expectedDb;
    } cases[] = {{-600, 300, -300}, {-9000, -9000, -9000}, {9000, 9000, 9000}, {0, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetGain(Node(0, 1), 0, c.stage0, 0), STATUS_SUCCESS);
        ASSERT_EQ(SetGain(Node(0, 1), 1, c.stage1, 0), STATUS_SUCCESS);
        EXPECT_EQ(mixer_->Matrix().OutputGain(1), MixerGain(c.expectedDb)) << c.stage0;
        EXPECT_FALSE(mixer_->Matrix().Muted(1));
    }
    ASSERT_EQ(SetGain(Node(0, 1), 1, 0, kMixerFlagOn), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->Matrix().Muted(1)) << "either stage mutes";
    EXPECT_EQ(Codes(), std::vector<ULONG>(9, ZENTOR_MSG_MIXER_OUTPUTS_CHANGED));
    EXPECT_EQ(notices_.back().sender, sender_);
}

TEST_F(MixerTest, OutputGainRequestsReportTheFirstBadEntryAndApplyTheRest) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    const ZENTOR_MIXER_OUTPUT_GAIN entries[] = {
        {Node(0, 2), 0, 0, -100},  // a record, but no slot at this rate: stored, refused
        {Node(0, 0), 2, 0, -100},  // stage 2
        {Node(2, 0), 0, 0, -100},  // no record
        {Node(0, 0), 0, 8, -1200}, // applied
    };
    EXPECT_EQ(mixer_->SetOutputGains(entries, 4, sender_),
              AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(mixer_->Matrix().OutputGain(0), MixerGain(-1200));
    EXPECT_EQ(Codes(), std::vector<ULONG>{ZENTOR_MSG_MIXER_OUTPUTS_CHANGED});
    ZENTOR_MIXER_OUTPUT_GAIN read[] = {{Node(0, 2), 0, 0, 0}, {Node(0, 0), 0, 0, 0}};
    ASSERT_EQ(mixer_->GetOutputGains(read, 2), STATUS_SUCCESS);
    EXPECT_EQ(read[0].Gain, -100);
    EXPECT_EQ(read[1].Gain, -1200);
    EXPECT_EQ(read[1].Flags, 8);
    ZENTOR_MIXER_OUTPUT_GAIN bad[] = {{Node(0, 0), 0, 0, 0}, {Node(0, 0), 3, 0, 0}};
    EXPECT_EQ(mixer_->GetOutputGains(bad, 2), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    // Nothing applied: nothing posted.
    notices_.clear();
    EXPECT_EQ(mixer_->SetOutputGains(&entries[2], 1, sender_),
              AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(notices_.empty());
}

// A crosspoint without a slot ends the request; the entries before it stay applied and, when
// there are any, the request is told as a whole would be: the monitoring check (3015 here)
// and then 3051 to the others. A request whose first entry fails posts nothing.
TEST_F(MixerTest, CrosspointWithoutASlotEndsTheRequest) {
    const ZENTOR_MIXER_CROSSPOINT applied[] = {
        {Node(5, 0), Node(2, 0), -600, kMixerFlagOn}, // playback to a bus
        {Node(5, 1), Node(0, 1), 0, kMixerFlagOn},    // a hardware input heard: monitoring
    };
    const ZENTOR_MIXER_CROSSPOINT noSlot{Node(0, 0), Node(4, 0), 0, kMixerFlagOn}; // upmixer
    const ZENTOR_MIXER_CROSSPOINT unreached{Node(5, 1), Node(2, 1), 0, kMixerFlagOn};
    struct Case {
        const char* what;
        size_t before; // applied entries ahead of the one without a slot
        std::vector<ULONG> codes;
    } cases[] = {
        {"first entry", 0, {}},
        {"after playback", 1, {ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED}},
        {"after a hardware input",
         2,
         {ZENTOR_MSG_INPUT_MONITORING_ON, ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mixer_ = std::make_unique<MatrixMixer>(this);
        registry_ = false;
        ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
        notices_.clear();
        std::vector<ZENTOR_MIXER_CROSSPOINT> entries(applied, applied + c.before);
        entries.push_back(noSlot);
        entries.push_back(unreached);
        EXPECT_EQ(mixer_->SetCrosspoints(entries.data(), ULONG(entries.size()), sender_),
                  AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
        EXPECT_EQ(Codes(), c.codes);
        for (const Notice& n : notices_)
            EXPECT_EQ(n.sender, n.code == ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED ? sender_ : nullptr);
        EXPECT_EQ(mixer_->InputMonitoring(), c.before == 2);
        EXPECT_EQ(mixer_->Matrix().Routed(0, 4), c.before >= 1);
        if (c.before >= 1) {
            EXPECT_EQ(mixer_->Matrix().CrosspointGain(0, 4), MixerGain(-600));
        }
        EXPECT_EQ(mixer_->Matrix().Routed(5, 5), c.before == 2);
        EXPECT_FALSE(mixer_->Matrix().Routed(1, 5)) << "never reached";
        EXPECT_EQ(Crosspoint(Node(5, 1), Node(2, 1)).Flags, 0) << "never reached";
    }
    ZENTOR_MIXER_CROSSPOINT unknown{Node(0, 0), Node(6, 0), 0, 0, 0};
    EXPECT_EQ(mixer_->GetCrosspoints(&unknown, 1), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
}

TEST_F(MixerTest, InputMonitoringIsPostedWhenItChanges) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 0), Node(0, 1), 0, kMixerFlagOn), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->InputMonitoring());
    ASSERT_EQ(SetCrosspoint(Node(5, 0), Node(0, 0), 0, kMixerFlagOn), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 0), Node(0, 1), 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(5, 0), Node(0, 0), 0, kMixerFlagValid), STATUS_SUCCESS);
    EXPECT_FALSE(mixer_->InputMonitoring());
    EXPECT_EQ(Codes(),
              (std::vector<ULONG>{
                  ZENTOR_MSG_INPUT_MONITORING_ON, ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED,
                  ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED, ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED,
                  ZENTOR_MSG_INPUT_MONITORING_OFF, ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED}));
    EXPECT_EQ(notices_[0].sender, nullptr) << "monitoring goes to the server, not by process";
    EXPECT_EQ(notices_[1].sender, sender_);
    // A routed hardware input survives a clear only in the node table.
    ASSERT_EQ(SetCrosspoint(Node(0, 1), Node(0, 0), 0, kMixerFlagOn), STATUS_SUCCESS);
    notices_.clear();
    mixer_->Clear();
    EXPECT_EQ(Codes(), std::vector<ULONG>{ZENTOR_MSG_INPUT_MONITORING_OFF});
}

TEST_F(MixerTest, TwoFullScaleInputsSaturate) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 0), Node(0, 0), 0, kMixerFlagOn), STATUS_SUCCESS);
    Run(8, {0x7FFFFF00, 0, 0, 0, 0x7FFFFF00});
    EXPECT_EQ(Out(0, 7), 0x7FFFFFFF);
    Run(8, {static_cast<LONG>(0x80000000), 0, 0, 0, static_cast<LONG>(0x80000000)});
    EXPECT_EQ(Out(0, 7), static_cast<LONG>(0x80000000));
}

TEST_F(MixerTest, DeviceOptionsBypassAndOverrideMutes) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetGain(Node(0, 0), 0, 0, kMixerFlagOn), STATUS_SUCCESS); // output 0 muted
    ASSERT_EQ(SetGain(Node(5, 0), 0, -600, 0), STATUS_SUCCESS);
    struct Case {
        bool a, b;
        LONG out0;
        LONG out4;
    } cases[] = {
        {false, false, 0, 0},
        {false, true, 0x100000, 0},
        {true, false, 0, 0x500000},
        {true, true, 0x100000, 0x500000},
    };
    for (const Case& c : cases) {
        mixer_->SetOptions(c.a, c.b);
        Run(4, {0x100000, 0, 0, 0, 0x500000});
        EXPECT_EQ(Out(0), c.out0) << c.a << c.b;
        EXPECT_EQ(Out(4), c.out4) << c.a << c.b << " (bypass ignores the output gain)";
    }
    // The options are copied again at the next set-up.
    ASSERT_EQ(Setup(), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->Matrix().Bypass());
    EXPECT_TRUE(mixer_->Matrix().MuteOverride());
}

TEST_F(MixerTest, ShortOrOversizedMillisecondsStayInsideTheBuffers) {
    outputs_ = {Add(Node(0, 0), 16)};
    inputs_ = {Add(Node(2, 0), 16)};
    ASSERT_EQ(Setup(), STATUS_SUCCESS);
    // An input that received 4 of 8 frames reads silence after them, not old samples.
    Run(8, {0x300});
    inputs_[0]->fifo.Reset();
    for (int i = 0; i < 4; ++i)
        inputs_[0]->fifo.Push(0x700);
    outputs_[0]->fifo.Reset();
    mixer_->ProcessMillisecond(8, KernelForms::Baseline());
    EXPECT_EQ(Out(0, 3), 0x700);
    EXPECT_EQ(Out(0, 4), 0);
    // More frames than the buffers hold: the mixer stops at their end.
    Run(16, {0x200});
    outputs_[0]->fifo.Reset();
    mixer_->ProcessMillisecond(40, KernelForms::Baseline());
    EXPECT_EQ(outputs_[0]->fifo.Fill(), 16u);
}

TEST_F(MixerTest, NodeListsBySelector) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ULONG nodes[8];
    ULONG count = 0;
    struct Case {
        ULONG selector;
        std::vector<ULONG> expected;
    } cases[] = {
        {0, {Node(0, 0), Node(0, 1), Node(1, 0), Node(1, 1), Node(5, 0), Node(5, 1)}},
        {1, {Node(0, 0), Node(0, 1)}},
        {2, {Node(2, 0), Node(2, 1), Node(3, 0), Node(3, 1)}},
        {3, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(mixer_->GetNodes(c.selector, nodes, 8, &count), STATUS_SUCCESS);
        EXPECT_EQ(std::vector<ULONG>(nodes, nodes + count), c.expected) << c.selector;
    }
    EXPECT_EQ(mixer_->GetNodes(4, nodes, 8, &count), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(mixer_->GetNodes(0, nodes, 5, &count), AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE));
}

TEST_F(MixerTest, MetersReadTheSlotsOfTheirNodes) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ZENTOR_METER_ENTRY entries[] = {{Node(0, 1), 0, 0}, {Node(2, 0), 0, 0}};
    ASSERT_EQ(mixer_->ReadMeters(entries, 2, false), STATUS_SUCCESS);
    EXPECT_EQ(entries[0].Level, LevelMeter::kFloor);
    // Meters are fed only while enabled: a full-scale sine on playback 0, which plays on
    // output 0.
    mixer_->ResetMeters(1);
    for (ULONG ms = 0; ms < 300; ++ms) {
        std::vector<LONG> block(48);
        for (ULONG i = 0; i < 48; ++i)
            block[i] =
                static_cast<LONG>(std::lround(
                    8388607.0 * std::sin(2 * std::numbers::pi * 997 * (ms * 48 + i) / 48000)))
                << 8;
        for (TestNode* n : inputs_)
            n->fifo.Reset();
        for (TestNode* n : outputs_)
            n->fifo.Reset();
        for (LONG s : block)
            inputs_[0]->fifo.Push(s);
        mixer_->ProcessMillisecond(48, KernelForms::Baseline());
    }
    ASSERT_EQ(mixer_->ReadMeters(entries, 2, false), STATUS_SUCCESS);
    EXPECT_EQ(entries[0].Level, LevelMeter::kFloor) << "I2S input 1 is silent";
    EXPECT_NEAR(entries[1].Level, -2, 10) << "playback 0";
    ZENTOR_METER_ENTRY out[] = {{Node(0, 0), 0, 0}};
    ASSERT_EQ(mixer_->ReadMeters(out, 1, true), STATUS_SUCCESS);
    EXPECT_NEAR(out[0].Level, -2, 10);
    // A node without a slot fails the whole read, with nothing written.
    ZENTOR_METER_ENTRY bad[] = {{Node(0, 0), 77, 0}, {Node(0, 9), 77, 0}};
    EXPECT_EQ(mixer_->ReadMeters(bad, 2, true), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(bad[0].Level, 77);
    ZENTOR_METER_ENTRY kind6[] = {{Node(6, 0), 0, 0}};
    EXPECT_EQ(mixer_->ReadMeters(kind6, 1, false), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    // A stop of the streams clears the levels and keeps the meters on.
    mixer_->ClearMeterLevels();
    ASSERT_EQ(mixer_->ReadMeters(out, 1, true), STATUS_SUCCESS);
    EXPECT_EQ(out[0].Level, LevelMeter::kFloor);
    EXPECT_TRUE(mixer_->Meter(kMixerMaxInputs).Enabled());
    // Switched off: the levels go back to the floor and stay there.
    mixer_->ResetMeters(0);
    Run(48, {0x7FFFFF00});
    ASSERT_EQ(mixer_->ReadMeters(out, 1, true), STATUS_SUCCESS);
    EXPECT_EQ(out[0].Level, LevelMeter::kFloor);
}

// A plug-in that doubles every input in the pre-mix hook and negates every output in the
// post-mix hook.
class TestPlugin : public IZentorPlugin {
public:
    ULONG Version() override { return ZENTOR_PLUGIN_INTERFACE_VERSION; }
    LONG Create() override { return 0; }
    LONG Prepare(ULONG, ULONG) override { return 0; }
    VOID Start() override {}
    VOID Stop() override {}
    VOID Unprepare() override {}
    ULONG SideUsed(ULONG, ULONG) override { return 1; }
    VOID PreMixHook(PVOID inputs, PVOID hooks, ULONG frames) override {
        auto in = static_cast<LONG* const*>(inputs);
        auto out = static_cast<LONG* const*>(hooks);
        for (ULONG slot = 0; slot < slots; ++slot)
            for (ULONG i = 0; i < frames; ++i)
                out[slot][i] = in[slot][i] * 2;
    }
    VOID PostMixHook(PVOID hooks, PVOID outputs, ULONG frames) override {
        auto in = static_cast<LONG* const*>(hooks);
        auto out = static_cast<LONG* const*>(outputs);
        for (ULONG slot = 0; slot < slots; ++slot)
            for (ULONG i = 0; i < frames; ++i)
                out[slot][i] = -in[slot][i];
    }
    LONG DataWrite(const UCHAR*, ULONG) override { return 0; }
    LONG DataRead(UCHAR*, ULONG) override { return 0; }
    ULONG slots = 6;
};

TEST_F(MixerTest, PluginHooksSeeTheMixersBuffers) {
    TestPlugin plugin;
    ASSERT_EQ(SetupTypical({&plugin, true, true}, true), STATUS_SUCCESS);
    Run(4, {0x100000});
    EXPECT_EQ(Out(0), -0x200000);
    // Without hook buffers the hooks are not used.
    ASSERT_EQ(SetupTypical({&plugin, true, true}, false), STATUS_SUCCESS);
    Run(4, {0x100000});
    EXPECT_EQ(Out(0), 0x100000);
}

TEST_F(MixerTest, NodeTableRoundTripsThroughTheRegistry) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetGain(Node(0, 0), 0, -1234, kMixerFlagValid | 0x40), STATUS_SUCCESS);
    ASSERT_EQ(SetGain(Node(0, 0), 1, -50, kMixerFlagOn), STATUS_SUCCESS); // gain not valid
    ASSERT_EQ(SetCrosspoint(Node(5, 1), Node(0, 1), -2500, kMixerFlagValid), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 1), Node(2, 1), 0, 0), STATUS_SUCCESS); // default undone
    // A node with a record but no slot is stored (and refused), but not saved.
    ASSERT_EQ(SetCrosspoint(Node(0, 7), Node(2, 7), -100, kMixerFlagValid | kMixerFlagOn),
              AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(Crosspoint(Node(0, 7), Node(2, 7)).Weight, -100);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);

    DWORD v = 0;
    EXPECT_TRUE(HasValue(u"00_00", u"Flags0", &v));
    EXPECT_EQ(v, 0x48u);
    EXPECT_TRUE(HasValue(u"00_00", u"Gain0", &v));
    EXPECT_EQ(static_cast<LONG>(v), -1234);
    EXPECT_TRUE(HasValue(u"00_00", u"Flags1", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(HasValue(u"00_00", u"Gain1")) << "written only when valid";
    EXPECT_TRUE(HasValue(u"05_01\\00_01", u"Flags", &v));
    EXPECT_EQ(v, 8u);
    EXPECT_TRUE(HasValue(u"05_01\\00_01", u"Weight", &v)) << "kept though not routed";
    EXPECT_EQ(static_cast<LONG>(v), -2500);
    EXPECT_TRUE(HasValue(u"00_01\\02_01", u"Flags", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(HasValue(u"00_01\\02_01", u"Weight"));
    EXPECT_FALSE(HasValue(u"00_07", u"Flags0")) << "no slot, not saved";
    EXPECT_FALSE(HasValue(u"00_00\\04_00", u"Flags")) << "input without a slot, not saved";

    // A new mixer (a new device object) reads it back at its first set-up.
    mixer_ = std::make_unique<MatrixMixer>(this);
    ASSERT_EQ(Setup(), STATUS_SUCCESS);
    ZENTOR_MIXER_OUTPUT_GAIN gains[] = {{Node(0, 0), 0, 0, 0}, {Node(0, 0), 1, 0, 0}};
    ASSERT_EQ(mixer_->GetOutputGains(gains, 2), STATUS_SUCCESS);
    EXPECT_EQ(gains[0].Gain, -1234);
    EXPECT_EQ(gains[0].Flags, 0x48);
    EXPECT_EQ(gains[1].Gain, 0);
    EXPECT_EQ(gains[1].Flags, 1);
    EXPECT_EQ(mixer_->Matrix().OutputGain(0), MixerGain(-1234));
    EXPECT_TRUE(mixer_->Matrix().Muted(0));
    EXPECT_EQ(Crosspoint(Node(5, 1), Node(0, 1)).Weight, -2500);
    EXPECT_FALSE(mixer_->Matrix().Routed(1, 1)) << "the saved unrouting beats the default";
}

TEST_F(MixerTest, SavesOnceAndOnlyNodesOfTheLastSetup) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    EXPECT_TRUE(HasValue(u"01_01", u"Flags0"));
    ASSERT_EQ(K().Registry().SetDword(RegistryRoot::LocalMachine,
                                      u"SYSTEM\\MixerTest\\Mixer\\01_01", u"Flags0", 99),
              STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    DWORD v = 0;
    EXPECT_TRUE(HasValue(u"01_01", u"Flags0", &v));
    EXPECT_EQ(v, 99u) << "nothing changed: not written again";
    // After the channels are dropped, a change still reaches the registry for the nodes of
    // the last set-up.
    mixer_->Clear();
    ASSERT_EQ(SetGain(Node(1, 1), 0, -300, kMixerFlagValid), STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    EXPECT_TRUE(HasValue(u"01_01", u"Gain0", &v));
    EXPECT_EQ(static_cast<LONG>(v), -300);
}

TEST_F(MixerTest, ChangesWhileInactiveAreAppliedAtTheNextSetup) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 0), Node(2, 0), -600, kMixerFlagOn | kMixerFlagValid),
              STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    mixer_->Clear();
    // Not active: stored only, and unknown nodes are no error.
    EXPECT_EQ(SetCrosspoint(Node(0, 0), Node(2, 0), -1200, kMixerFlagOn | kMixerFlagValid),
              STATUS_SUCCESS);
    EXPECT_EQ(SetCrosspoint(Node(9, 0), Node(2, 0), 0, kMixerFlagOn), STATUS_SUCCESS);
    EXPECT_EQ(SetGain(Node(0, 3), 0, -100, 0), STATUS_SUCCESS);
    ASSERT_EQ(Setup(), STATUS_SUCCESS);
    EXPECT_EQ(mixer_->Matrix().CrosspointGain(0, 0), MixerGain(-1200))
        << "the node table, not the older registry value";
}

TEST_F(MixerTest, RegistryValuesOfAnotherTypeOrSizeAreIgnored) {
    auto& r = K().Registry();
    const std::u16string key = u"SYSTEM\\MixerTest\\Mixer\\00_00";
    const BYTE two[2] = {0x48, 0};
    ASSERT_EQ(r.SetValue(RegistryRoot::LocalMachine, key, u"Flags0", REG_DWORD, two, 2),
              STATUS_SUCCESS);
    ASSERT_EQ(r.SetString(RegistryRoot::LocalMachine, key, u"Flags1", u"9"), STATUS_SUCCESS);
    ASSERT_EQ(r.SetDword(RegistryRoot::LocalMachine, key + u"\\02_00", u"Flags", 0x08),
              STATUS_SUCCESS);
    ASSERT_EQ(
        r.SetValue(RegistryRoot::LocalMachine, key + u"\\02_00", u"Weight", REG_BINARY, two, 2),
        STATUS_SUCCESS);
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ZENTOR_MIXER_OUTPUT_GAIN gains[] = {{Node(0, 0), 0, 0, 0}, {Node(0, 0), 1, 0, 0}};
    ASSERT_EQ(mixer_->GetOutputGains(gains, 2), STATUS_SUCCESS);
    EXPECT_EQ(gains[0].Flags, 0) << "too short";
    EXPECT_EQ(gains[1].Flags, 0) << "not a DWORD";
    const ZENTOR_MIXER_CROSSPOINT x = Crosspoint(Node(0, 0), Node(2, 0));
    EXPECT_EQ(x.Flags, 8) << "the flags were read: not routed any more";
    EXPECT_EQ(x.Weight, 0) << "the weight of another type was not";
}

// The crosspoint of an input that has no slot at the rate the device starts with (here the
// S/PDIF inputs) keeps its saved route: applied when a rate brings the input, and the key
// keeps its value through the saves at both rates.
TEST_F(MixerTest, SavedRoutesOfInputsAbsentAtTheFirstSetupSurviveARateChange) {
    const auto setupAt = [&](bool spdifInputs) {
        inputs_.clear();
        outputs_.clear();
        for (ULONG address : {Node(0, 0), Node(0, 1)})
            outputs_.push_back(Add(address));
        for (ULONG address : {Node(2, 0), Node(2, 1), Node(0, 0), Node(0, 1)})
            inputs_.push_back(Add(address));
        if (spdifInputs)
            for (ULONG address : {Node(1, 0), Node(1, 1)})
                inputs_.push_back(Add(address));
        return Setup();
    };
    ASSERT_EQ(setupAt(true), STATUS_SUCCESS);
    ASSERT_EQ(SetCrosspoint(Node(0, 0), Node(1, 1), -300, kMixerFlagOn | kMixerFlagValid),
              STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);

    // Restarted at a rate without S/PDIF inputs, stopped there, then moved to one with them.
    mixer_ = std::make_unique<MatrixMixer>(this);
    ASSERT_EQ(setupAt(false), STATUS_SUCCESS);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    ASSERT_EQ(setupAt(true), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->Matrix().Routed(5, 0));
    EXPECT_EQ(mixer_->Matrix().CrosspointGain(5, 0), MixerGain(-300));
    EXPECT_TRUE(mixer_->InputMonitoring());
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    DWORD v = 0;
    EXPECT_TRUE(HasValue(u"00_00\\01_01", u"Flags", &v));
    EXPECT_EQ(v, DWORD(kMixerFlagOn | kMixerFlagValid));
    EXPECT_TRUE(HasValue(u"00_00\\01_01", u"Weight", &v));
    EXPECT_EQ(static_cast<LONG>(v), -300);
    platform::kernel::RegistryStore::KeyRef key;
    auto& r = K().Registry();
    EXPECT_EQ(r.OpenKey(r.Root(RegistryRoot::LocalMachine),
                        u"SYSTEM\\MixerTest\\Mixer\\00_00\\00_00", &key),
              STATUS_SUCCESS);
    EXPECT_NE(r.OpenKey(r.Root(RegistryRoot::LocalMachine),
                        u"SYSTEM\\MixerTest\\Mixer\\00_00\\04_00", &key),
              STATUS_SUCCESS)
        << "no key made for an input that never had a slot";
}

// A save the registry refused in part is tried again at the next stop, though nothing
// changed since: here output 00_01's key is volatile, so its input keys cannot be made below
// it, until it is an ordinary key again.
TEST_F(MixerTest, AFailedSaveIsTriedAgain) {
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    ASSERT_EQ(SetGain(Node(0, 1), 0, -700, kMixerFlagValid), STATUS_SUCCESS);
    auto& r = K().Registry();
    const auto root = r.Root(RegistryRoot::LocalMachine);
    const std::u16string path = u"SYSTEM\\MixerTest\\Mixer\\00_01";
    platform::kernel::RegistryStore::KeyRef key;
    const auto remake = [&](bool isVolatile) {
        ASSERT_EQ(r.OpenKey(root, path, &key), STATUS_SUCCESS);
        ASSERT_EQ(r.DeleteTree(key), STATUS_SUCCESS);
        ASSERT_EQ(r.CreateKey(root, path, isVolatile, false, &key), STATUS_SUCCESS);
    };
    remake(true);
    EXPECT_EQ(mixer_->SaveToRegistry(), STATUS_CHILD_MUST_BE_VOLATILE);
    DWORD v = 0;
    EXPECT_TRUE(HasValue(u"00_00", u"Flags0")) << "the rest is still written";
    remake(false);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    EXPECT_TRUE(HasValue(u"00_01", u"Gain0", &v));
    EXPECT_EQ(static_cast<LONG>(v), -700);
    EXPECT_TRUE(HasValue(u"00_01\\02_01", u"Flags", &v));
    EXPECT_EQ(v, DWORD(kMixerFlagOn));
    // Saved whole: not written again.
    remake(false);
    ASSERT_EQ(mixer_->SaveToRegistry(), STATUS_SUCCESS);
    EXPECT_FALSE(HasValue(u"00_01", u"Gain0"));
}

TEST_F(MixerTest, WithoutARegistryTheDefaultsStay) {
    registry_ = false;
    ASSERT_EQ(SetupTypical(), STATUS_SUCCESS);
    EXPECT_TRUE(mixer_->Matrix().Routed(0, 0));
    EXPECT_NE(mixer_->SaveToRegistry(), STATUS_SUCCESS);
}

} // namespace
