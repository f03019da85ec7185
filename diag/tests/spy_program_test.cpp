// The tool as a person meets it, against the real driver and the emulated interface: started
// without a device; the interface plugged in (driver information, the release build's text
// under "Trace Mask", the object tree within a second); streaming at 48 kHz with an ASIO host
// whose node is added without rebuilding the rest, and an error counter made non-zero by a fault
// of the interface, shown red; Options > Clear Statistics from the command bar; the interface
// removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "diag/tests/spy_machine.h"

namespace {

using peers::asio_host::AsioHost;
using peers::quintara::IsoFault;
using peers::quintara::IsoFaultKind;
using spy_test::Node;
using spy_test::SpyMachineTest;

bool Has(const std::vector<std::u16string>& labels, std::u16string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

HTREEITEM ItemOf(const std::vector<Node>& nodes, std::u16string_view label) {
    for (const Node& node : nodes)
        if (node.label == label)
            return node.item;
    return nullptr;
}

TEST_F(SpyMachineTest, FollowsTheInterfaceFromNoDeviceToStreamingAndBack) {
    ASSERT_TRUE(StartSpy());
    Look([](HWND frame) {
        EXPECT_FALSE(::IsWindowEnabled(Tree(frame)));
        EXPECT_TRUE(Labels(frame).empty());
        EXPECT_EQ(StatusText(frame, 1), u"Driver not available.");
        EXPECT_EQ(StatusText(frame, 2), u"");
        EXPECT_EQ(ControlText(RightForm(frame), IDC_STATIC_TEXT), MainFrame::kNoDeviceText);
        WCHAR title[64] = {};
        ::GetWindowTextW(frame, title, 64);
        EXPECT_EQ(std::u16string(title), u"ZENTOR Spy Tool");
    });

    // Plugged in: the driver opens, "DriverInfo" is selected, the tree is built.
    port_ = Plug(driver_test::ApplicationDevice());
    const LONGLONG plugged = NowMs();
    ASSERT_TRUE(WaitFor(
        [](HWND frame) {
            const auto labels = Labels(frame);
            return Has(labels, u"DriverInfo") && Has(labels, u"  IN Stream 0") &&
                   ::IsWindowEnabled(Tree(frame));
        },
        1000));
    EXPECT_LE(NowMs() - plugged, 1000);
    Look([](HWND frame) {
        const auto labels = Labels(frame);
        ASSERT_GE(labels.size(), 5u);
        EXPECT_EQ(labels[0], u"DriverInfo");
        EXPECT_EQ(labels[1], u"Trace Mask");
        EXPECT_EQ(labels[2], u"51A0000000000001");
        EXPECT_EQ(labels[3], u"  IN Stream 0");
        EXPECT_EQ(labels[4], u"  OUT Stream 0");
        const std::u16string info = ControlText(RightForm(frame), IDC_DRIVER_INFO_TEXT);
        EXPECT_EQ(info, u"\nDriver version: \t  1.35.16\nBuild type: \t  release build\n\n"
                        u"Interface version: 2.0\n");
        EXPECT_EQ(StatusText(frame, 1), u"Streaming state: Down");
        EXPECT_TRUE(ClickNode(frame, u"Trace Mask"));
    });
    Look([](HWND frame) {
        EXPECT_EQ(ControlText(RightForm(frame), IDC_STATIC_TEXT), MainFrame::kReleaseBuildText);
    });

    // Streaming at 48 kHz for an ASIO host: the host's node comes without a full rebuild.
    ASSERT_TRUE(StartStandIn({}));
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    ASSERT_TRUE(WaitFor([](HWND frame) {
        const auto labels = Labels(frame);
        return Has(labels, u"    Out 1") && Has(labels, u"    DSD In (nc)") &&
               Has(labels, u"    SPDIF Deframer") && Has(labels, u"  MIDI IN Port 0");
    }));
    HTREEITEM device = nullptr;
    Look([&](HWND frame) { device = ItemOf(TreeNodes(frame), u"51A0000000000001"); });
    std::atomic<bool> stopHost{false};
    auto host = Start(u"host.exe", [&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        {
            AsioHost asio;
            EXPECT_EQ(asio.Load(QUINTARA_ASIO_CLSID), S_OK);
            if (asio.Driver() != nullptr && asio.Driver()->init(nullptr) == ASIOTrue &&
                asio.CreateBuffers({{0}, {0, 1}}, 256) == ASE_OK && asio.Start() == ASE_OK) {
                AsioHost::WaitFor([&] { return stopHost.load(); }, 60000);
                asio.Stop();
                asio.Dispose();
            }
        }
        CoUninitialize();
        return 0u;
    });
    ASSERT_TRUE(WaitFor(
        [](HWND frame) {
            return StatusText(frame, 1) == u"Streaming state: Running" &&
                   Has(Labels(frame), u"Asio Host 0");
        },
        5000));
    Look([&](HWND frame) {
        EXPECT_EQ(StatusText(frame, 2), u"Current sampling rate: 48.000 kHz");
        EXPECT_EQ(ItemOf(TreeNodes(frame), u"51A0000000000001"), device)
            << "the device node stayed";
        EXPECT_TRUE(ClickNode(frame, u"Asio Host 0"));
    });
    ASSERT_TRUE(WaitFor([](HWND frame) { return Value(frame, u"BufferSwitch Events") != u"0"; }));
    Look([](HWND frame) {
        EXPECT_EQ(Value(frame, u"ChannelsEnabled"), u"true");
        EXPECT_EQ(Value(frame, u"OutChannelsAcquired"), u"2");
        EXPECT_EQ(Value(frame, u"CurrentSwitchInterval in samples"), u"256 samples");
    });

    // A jump of the interface's frame counter: the IN stream's sequence errors turn red.
    Look([](HWND frame) { EXPECT_TRUE(ClickNode(frame, u"IN Stream 0")); });
    Device(port_).Plane().Lock()->audio.ArmFault(IsoFault{IsoFaultKind::CounterJump, 10, 1});
    ASSERT_TRUE(
        WaitFor([](HWND frame) { return Value(frame, u"DataBlockSequenceError") == u"1"; }));
    Look([](HWND frame) {
        EXPECT_TRUE(ValueIsRed(frame, u"DataBlockSequenceError"));
        EXPECT_FALSE(ValueIsRed(frame, u"PacketHeaderInvalid")) << "zero";
        EXPECT_FALSE(ValueIsRed(frame, u"DataPackets")) << "not an error counter";
        EXPECT_EQ(Value(frame, u"Sampling Frequency"), u"48000 Hz");
        EXPECT_EQ(Value(frame, u"MinCallbackInterval"), u"n/a") << "the driver measures none";
        EXPECT_EQ(ControlText(RightForm(frame), IDC_DESCRIPTION),
                  u"Please select a counter to show its description.");
        ChooseFromMenu(frame, 1, ID_CLEAR_STATISTICS);
    });
    ASSERT_TRUE(
        WaitFor([](HWND frame) { return Value(frame, u"DataBlockSequenceError") == u"0"; }));
    Look([](HWND frame) { EXPECT_FALSE(ValueIsRed(frame, u"DataBlockSequenceError")); });

    // Without users streaming stops; a clear then leaves the counters at zero and the
    // measurements at "n/a".
    stopHost = true;
    host->WaitForExit();
    ASSERT_TRUE(WaitFor(
        [](HWND frame) { return StatusText(frame, 1) != u"Streaming state: Running"; }, 10000));
    Look([](HWND frame) { ChooseFromMenu(frame, 1, ID_CLEAR_STATISTICS); });
    ASSERT_TRUE(WaitFor([](HWND frame) { return Value(frame, u"DataPackets") == u"0"; }));
    Look([](HWND frame) {
        for (const char16_t* measured : {u"MinCallbackInterval", u"MaxRunTime",
                                         u"MinPacketSize (bytes)", u"MaxDataBlocksPerPacket"})
            EXPECT_EQ(Value(frame, measured), u"n/a") << std::string(measured, measured + 3);
        EXPECT_EQ(Value(frame, u"BuffersTransferred"), u"0");
        EXPECT_FALSE(Has(Labels(frame), u"Asio Host 0")) << "the host stopped";
    });

    // Removed: the tree empties and is disabled.
    service_.reset();
    Unplug(port_);
    ASSERT_TRUE(WaitFor([](HWND frame) { return Labels(frame).empty(); }));
    Look([](HWND frame) {
        EXPECT_FALSE(::IsWindowEnabled(Tree(frame)));
        EXPECT_EQ(StatusText(frame, 1), u"Driver not available.");
        EXPECT_EQ(ControlText(RightForm(frame), IDC_STATIC_TEXT), MainFrame::kNoDeviceText);
    });
    EXPECT_EQ(CloseSpy(), 1u) << "the frame ends the loop with 1";
}

} // namespace
