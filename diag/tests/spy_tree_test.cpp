// The object tree built from crafted snapshots, in a program that makes the frame itself: which
// node each record becomes, under which parent, with which label and icon; records without a
// parent in the tree, counts beyond the sections' slots; what a group node and a statistics
// node show, the description line and the 3:2 columns of a statistics form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "diag/tests/spy_frame.h"
#include "diag/tests/spy_machine.h"

namespace {

using spy_test::Node;
using spy_test::SpyMachineTest;

void Serial(WCHAR* field, size_t chars, std::u16string_view text) {
    std::memset(field, 0, chars * sizeof(WCHAR));
    std::memcpy(field, text.data(), std::min(text.size(), chars) * sizeof(WCHAR));
}

class SpyTreeTest : public SpyMachineTest {
protected:
    // Runs `body` in a program that makes the frame (no device: the driver stays closed).
    void InFrame(const std::function<void(MainFrame&)>& body) {
        Run(spy_test::kFrameProgram, [&] {
            spy_test::RunFrame(body);
            return 0u;
        });
    }
    static void Select(MainFrame& frame, std::u16string_view label) {
        for (const Node& node : TreeNodes(frame)) {
            std::u16string_view text = node.label;
            text.remove_prefix(std::min(text.find_first_not_of(u' '), text.size()));
            if (text == label) {
                frame.Selection().Tree().SelectItem(node.item);
                spy_test::Pump();
                return;
            }
        }
        ADD_FAILURE() << "no node " << std::string(label.begin(), label.end());
    }
};

// Two devices (the second without a serial), their streams, ports of every type, channels,
// a deframer, ASIO channels and sound devices, MIDI ports and clients, ASIO hosts; records
// whose parent is not in the snapshot.
std::unique_ptr<ZENTOR_STATISTICS> TwoDevices() {
    auto s = std::make_unique<ZENTOR_STATISTICS>();
    s->ConfigurationGeneration = 7;
    s->DevicesCount = 2;
    s->Devices[0].DeviceId = 0x100;
    Serial(s->Devices[0].Serial, ZENTOR_STAT_SERIAL_CHARS, u"QX-A");
    s->Devices[1].DeviceId = 0x200;
    s->InStreamsCount = 3;
    s->InStreams[0].Common.DeviceId = 0x100;
    s->InStreams[1].Common.DeviceId = 0x999; // no such device
    s->InStreams[2].Common.DeviceId = 0x200;
    s->OutStreamsCount = 1;
    s->OutStreams[0].DeviceId = 0x100;
    const struct {
        ULONGLONG id, device;
        ULONG type, number;
    } in[] = {{0x10, 0x100, 1, 0},
              {0x11, 0x100, 40, 3},
              {0x12, 0x100, 99, 7},
              {0x13, 0x999, 10, 0}},
      out[] = {{0x20, 0x100, 10, 0}, {0x21, 0x100, 2, 1}};
    s->InputPortsCount = 4;
    for (int i = 0; i < 4; ++i)
        s->InputPorts[i] =
            ZENTOR_STAT_HW_PORT{in[i].id, in[i].device, 1, 2, in[i].type, in[i].number};
    s->OutputPortsCount = 2;
    for (int i = 0; i < 2; ++i)
        s->OutputPorts[i] =
            ZENTOR_STAT_HW_PORT{out[i].id, out[i].device, 0, 2, out[i].type, out[i].number};
    s->InputChannelsCount = 3;
    s->InputChannels[0].PortId = 0x10;
    s->InputChannels[1].PortId = 0x10;
    s->InputChannels[2].PortId = 0x13; // its port has no device
    s->OutputChannelsCount = 1;
    s->OutputChannels[0].PortId = 0x20;
    s->DeframersCount = 1;
    s->Deframers[0].PortId = 0x10;
    s->AsioInputsCount = 2;
    s->AsioInputs[0].DeviceId = 0x100;
    s->AsioInputs[0].Linked = 1;
    Serial(s->AsioInputs[0].Name, ZENTOR_STAT_NAME_CHARS, u"In 1");
    s->AsioInputs[1].DeviceId = 0x100;
    Serial(s->AsioInputs[1].Name, ZENTOR_STAT_NAME_CHARS, u"DSD In");
    s->SoundOutputsCount = 1;
    s->SoundOutputs[0].DeviceId = 0x200;
    s->SoundOutputs[0].Linked = 1;
    Serial(s->SoundOutputs[0].Name, ZENTOR_STAT_NAME_CHARS, u"Speakers");
    s->MidiInputsCount = 1;
    s->MidiInputs[0] = ZENTOR_STAT_MIDI_PORT{0x50, 0x100, 0, 1, 0};
    s->MidiOutputsCount = 1;
    s->MidiOutputs[0] = ZENTOR_STAT_MIDI_PORT{0x51, 0x100, 1, 1, 0};
    s->MidiInClientsCount = 2;
    s->MidiInClients[0].Common.PortId = 0x50;
    s->MidiInClients[1].Common.PortId = 0x77; // no such port
    s->MidiOutClientsCount = 1;
    s->MidiOutClients[0].PortId = 0x51;
    s->AsioHostsCount = 2;
    return s;
}

TEST_F(SpyTreeTest, EveryRecordBecomesANodeUnderItsParent) {
    const auto snapshot = TwoDevices();
    InFrame([&](MainFrame& frame) {
        frame.TakeSnapshot(*snapshot);
        const std::vector<std::u16string> expected = {
            u"QX-A",
            u"  IN Stream 0",
            u"  OUT Stream 0",
            u"  IN I2S 0",
            u"    IN PortChannel 0",
            u"    IN PortChannel 1",
            u"    SPDIF Deframer",
            u"  IN Virtual 3",
            u"  IN UNKNOWN 7",
            u"  OUT SPDIF 0",
            u"    OUT PortChannel 0",
            u"  OUT DSD 1",
            u"  ASIO IN Channels",
            u"    In 1",
            u"    DSD In (nc)",
            u"  ASIO OUT Channels",
            u"  Sound Devices IN",
            u"  Sound Devices OUT",
            u"  MIDI IN Port 0",
            u"    MIDI IN client 0",
            u"  MIDI OUT Port 1",
            u"    MIDI OUT client 0",
            u"",
            u"  IN Stream 2",
            u"  ASIO IN Channels",
            u"  ASIO OUT Channels",
            u"  Sound Devices IN",
            u"  Sound Devices OUT",
            u"    Speakers",
            u"Asio Host 0",
            u"Asio Host 1",
        };
        EXPECT_EQ(Labels(frame), expected);
        const auto nodes = TreeNodes(frame);
        const auto image = [&](std::u16string_view label) {
            for (const Node& node : nodes)
                if (node.label == label)
                    return node.image;
            return -1;
        };
        EXPECT_EQ(image(u"QX-A"), MainFrame::kIconObject);
        EXPECT_EQ(image(u"  IN Stream 0"), MainFrame::kIconInStream);
        EXPECT_EQ(image(u"  OUT Stream 0"), MainFrame::kIconOutStream);
        EXPECT_EQ(image(u"  IN I2S 0"), MainFrame::kIconPort);
        EXPECT_EQ(image(u"    IN PortChannel 0"), MainFrame::kIconObject);
        EXPECT_EQ(image(u"    In 1"), MainFrame::kIconPort);
        EXPECT_EQ(image(u"    DSD In (nc)"), MainFrame::kIconUnconnected);
        EXPECT_EQ(image(u"Asio Host 0"), MainFrame::kIconAsioHost);
        EXPECT_EQ(frame.Selection().Nodes(), expected.size());

        // Rebuilt from the same snapshot: every node is made anew, none twice.
        frame.TakeSnapshot(*snapshot);
        EXPECT_EQ(Labels(frame), expected);
    });
}

// Counts far beyond the slots: the tree holds at most a section's slots.
TEST_F(SpyTreeTest, CountsBeyondTheSlotsAreCutToThem) {
    auto snapshot = std::make_unique<ZENTOR_STATISTICS>();
    auto* bytes = reinterpret_cast<UCHAR*>(snapshot.get());
    for (size_t at : {0x0008, 0x016C, 0x0380, 0x0504, 0x06B8, 0x11BC, 0x1CC0, 0x20C4, 0x24C8,
                      0x3FCC, 0x5AD0, 0x7214, 0x8958, 0x89CC, 0x8A40, 0x8DC4, 0x8E48})
        std::memset(bytes + at, 0xFF, 4);
    InFrame([&](MainFrame& frame) {
        frame.TakeSnapshot(*snapshot);
        size_t hosts = 0, roots = 0;
        for (const Node& node : TreeNodes(frame)) {
            hosts += node.label.starts_with(u"Asio Host");
            roots += node.label.empty() || node.label[0] != u' ';
        }
        EXPECT_EQ(hosts, 4u);
        EXPECT_EQ(roots, 8u) << "four devices and four hosts";
        EXPECT_LT(frame.Selection().Nodes(), 1000u);
    });
}

// A group node shows an empty form; a statistics node its counters, the description of the
// selected one and the 3:2 columns whatever the form's width.
TEST_F(SpyTreeTest, WhatTheNodesShow) {
    auto snapshot = TwoDevices();
    snapshot->Deframers[0].DeviceId = 0x100;
    ULONG state = 2;
    std::memcpy(snapshot->Deframers[0].Counters + 20, &state, 4);
    InFrame([&](MainFrame& frame) {
        frame.TakeSnapshot(*snapshot);
        Select(frame, u"ASIO IN Channels");
        HWND form = RightForm(frame);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(::GetWindow(form, GW_CHILD), nullptr) << "an empty form";

        Select(frame, u"SPDIF Deframer");
        // The values come with the next snapshot handed to the form, as a refresh hands it.
        EXPECT_EQ(Value(frame, u"Current State"), u"");
        frame.CurrentForm()->TakeStatistics(&frame.Snapshot());
        form = RightForm(frame);
        EXPECT_EQ(Value(frame, u"Current State"), u"2");
        EXPECT_EQ(Value(frame, u"fill level of Output FIFO"), u"0.00%");
        EXPECT_EQ(ControlText(form, IDC_DESCRIPTION), FormStatistics::kPrompt);
        HWND list = ::GetDlgItem(form, IDC_STATISTICS_LIST);
        const auto selectRow = [&](int row) {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                           reinterpret_cast<LPARAM>(&item));
            spy_test::Pump();
            return ControlText(form, IDC_DESCRIPTION);
        };
        EXPECT_EQ(selectRow(1),
                  u"SPDIF deframer state: 0=TrySync, 1=InSync, 2=NonPCM, 3=PCMLocked");
        EXPECT_EQ(selectRow(0), FormStatistics::kPrompt) << "a separator";
        EXPECT_EQ(selectRow(3), u"") << "a counter without a description";

        for (const int width : {700, 900, 1000}) {
            frame.SetWindowPos(nullptr, 0, 0, width, 600, SWP_NOMOVE | SWP_NOZORDER);
            spy_test::Pump();
            RECT client{};
            ::GetClientRect(list, &client);
            const int names = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
            const int values = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
            EXPECT_EQ(names, client.right * 3 / 5) << width;
            EXPECT_EQ(values, client.right * 2 / 5) << width;
        }
    });
}

} // namespace
