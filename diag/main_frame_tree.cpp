// The object tree built from the frame's snapshot copy: which node each record becomes, under
// which parent, with which label and icon. Records are walked only up to their sections'
// slots (the snapshot's counts are not trusted), and a record whose parent is not in the tree
// gets neither a form nor a node.
#include <cstring>

#include "diag/main_frame.h"
#include "diag/spy_snapshot.h"
#include "lib/wn/wn_string.h"

namespace {

ULONGLONG IdAt(const void* record, size_t at) {
    ULONGLONG id = 0;
    std::memcpy(&id, static_cast<const UCHAR*>(record) + at, sizeof id);
    return id;
}

ULONG ValueAt(const void* record, size_t at) {
    ULONG value = 0;
    std::memcpy(&value, static_cast<const UCHAR*>(record) + at, sizeof value);
    return value;
}

template <class Map>
auto Lookup(const Map& map, ULONGLONG id) -> typename Map::mapped_type {
    const auto it = map.find(id);
    return it != map.end() ? it->second : nullptr;
}

// "IN I2S 0", "OUT SPDIF 1", ...
void PortLabel(WCHAR* label, size_t size, bool input, ULONG type, ULONG number) {
    const WCHAR* kind = u"UNKNOWN";
    switch (type) {
    case 1:
        kind = u"I2S";
        break;
    case 2:
        kind = u"DSD";
        break;
    case 10:
        kind = u"SPDIF";
        break;
    case 40:
        kind = u"Virtual";
        break;
    default:
        break;
    }
    WnFormatString(label, size, u"%s %s %u", input ? u"IN" : u"OUT", kind, number);
}

constexpr const WCHAR* kGroupLabels[FormStatisticsDevice::kGroups] = {
    u"ASIO IN Channels", u"ASIO OUT Channels", u"Sound Devices IN", u"Sound Devices OUT"};

} // namespace

// The form over a record, its hidden window a child of the splitter, kept in `list`.
template <class Form>
Form* MainFrame::MakeForm(std::vector<std::unique_ptr<FormStatistics>>& list, const void* record) {
    auto form = std::make_unique<Form>(record);
    Form* made = form.get();
    made->Create(splitter_);
    list.push_back(std::move(form));
    return made;
}

// Forgets the form as the current one, removes its node, destroys its window and the form.
template <class Form>
void MainFrame::DestroyForm(std::unique_ptr<Form>& form) {
    if (form == nullptr)
        return;
    if (current_ == form.get())
        current_ = nullptr;
    selection_.RemoveNode(form.get());
    if (form->m_hWnd != nullptr)
        form->DestroyWindow();
    form.reset();
}

// Children before their parents: the forms in reverse order of their making.
template <class Form>
void MainFrame::DestroyForms(std::vector<std::unique_ptr<Form>>& forms) {
    while (!forms.empty()) {
        DestroyForm(forms.back());
        forms.pop_back();
    }
}

void MainFrame::DestroyDeviceForms() {
    while (!deviceForms_.empty()) {
        std::unique_ptr<FormStatisticsDevice>& device = deviceForms_.back();
        for (int group = 0; group < FormStatisticsDevice::kGroups; ++group)
            DestroyForm(device->GroupForm(group));
        DestroyForm(device);
        deviceForms_.pop_back();
    }
    devices_.clear();
}

void MainFrame::DestroySnapshotForms() {
    ++rebuilding_;
    DestroyForms(asioHostForms_);
    DestroyForms(midiClientForms_);
    DestroyForms(objectForms_);
    hwPorts_.clear();
    midiPorts_.clear();
    DestroyDeviceForms();
    --rebuilding_;
}

void MainFrame::RebuildTree() {
    ++rebuilding_;
    ++fullRebuilds_;
    DestroyForms(midiClientForms_);
    DestroyForms(objectForms_);
    hwPorts_.clear();
    midiPorts_.clear();
    DestroyDeviceForms();

    const ZENTOR_STATISTICS& s = *snapshot_;
    const ULONG devices = StatRecordCount(s, StatSection::Devices);
    for (ULONG i = 0; i < devices; ++i) {
        const void* record = StatRecord(s, StatSection::Devices, i);
        deviceForms_.push_back(std::make_unique<FormStatisticsDevice>(record));
        FormStatisticsDevice* device = deviceForms_.back().get();
        device->Create(splitter_);
        devices_[IdAt(record, 0)] = device;
        const std::u16string serial =
            StatString(static_cast<const UCHAR*>(record) + 24, ZENTOR_STAT_SERIAL_CHARS);
        selection_.AddNode(serial.c_str(), device, nullptr, treeIcons_[kIconObject]);
    }
    AddStreams();
    AddPorts(true);
    AddPorts(false);
    AddDeframers();
    AddGroups();
    for (int group = 0; group < FormStatisticsDevice::kGroups; ++group)
        AddChannels(group);
    AddMidiPorts(true);
    AddMidiPorts(false);
    RebuildAsioHosts();
    --rebuilding_;
}

// IN streams, then OUT streams, under their device.
void MainFrame::AddStreams() {
    const ZENTOR_STATISTICS& s = *snapshot_;
    for (const bool input : {true, false}) {
        const StatSection section = input ? StatSection::InStreams : StatSection::OutStreams;
        const ULONG count = StatRecordCount(s, section);
        for (ULONG i = 0; i < count; ++i) {
            const void* record = StatRecord(s, section, i);
            FormStatisticsDevice* device = Lookup(devices_, IdAt(record, 0));
            if (device == nullptr)
                continue;
            WCHAR label[64] = {};
            WnFormatString(label, 64, input ? u"IN Stream %u" : u"OUT Stream %u", i);
            FormStatistics* form =
                input ? static_cast<FormStatistics*>(
                            MakeForm<FormStatisticsIsoStreamIn>(objectForms_, record))
                      : MakeForm<FormStatisticsIsoStreamOut>(objectForms_, record);
            selection_.AddNode(label, form, device,
                               treeIcons_[input ? kIconInStream : kIconOutStream]);
        }
    }
}

// The hardware ports of one direction under their device, then their port channels under
// them.
void MainFrame::AddPorts(bool input) {
    const ZENTOR_STATISTICS& s = *snapshot_;
    const StatSection ports = input ? StatSection::InputPorts : StatSection::OutputPorts;
    const ULONG portCount = StatRecordCount(s, ports);
    for (ULONG i = 0; i < portCount; ++i) {
        const void* record = StatRecord(s, ports, i);
        FormStatisticsDevice* device = Lookup(devices_, IdAt(record, 8));
        if (device == nullptr)
            continue;
        WCHAR label[64] = {};
        PortLabel(label, 64, input, ValueAt(record, 24), ValueAt(record, 28));
        FormStatistics* form = MakeForm<FormStatisticsHwPort>(objectForms_, record);
        hwPorts_[IdAt(record, 0)] = form;
        selection_.AddNode(label, form, device, treeIcons_[kIconPort]);
    }
    const StatSection channels = input ? StatSection::InputChannels : StatSection::OutputChannels;
    const ULONG channelCount = StatRecordCount(s, channels);
    for (ULONG i = 0; i < channelCount; ++i) {
        const void* record = StatRecord(s, channels, i);
        FormStatistics* port = Lookup(hwPorts_, IdAt(record, 8));
        if (port == nullptr)
            continue;
        WCHAR label[64] = {};
        WnFormatString(label, 64, input ? u"IN PortChannel %u" : u"OUT PortChannel %u", i);
        selection_.AddNode(label, MakeForm<FormStatisticsPortChannel>(objectForms_, record), port,
                           treeIcons_[kIconObject]);
    }
}

// Each deframer under its S/PDIF input port; its form reads the record's counter block.
void MainFrame::AddDeframers() {
    const ZENTOR_STATISTICS& s = *snapshot_;
    const ULONG count = StatRecordCount(s, StatSection::Deframers);
    for (ULONG i = 0; i < count; ++i) {
        const void* record = StatRecord(s, StatSection::Deframers, i);
        FormStatistics* port = Lookup(hwPorts_, IdAt(record, 0));
        if (port == nullptr)
            continue;
        const void* counters = static_cast<const UCHAR*>(record) + 16;
        selection_.AddNode(u"SPDIF Deframer",
                           MakeForm<FormStatisticsSpdifDeframer>(objectForms_, counters), port,
                           treeIcons_[kIconObject]);
    }
}

void MainFrame::AddGroups() {
    for (auto& device : deviceForms_)
        for (int group = 0; group < FormStatisticsDevice::kGroups; ++group) {
            std::unique_ptr<FormEmpty>& form = device->GroupForm(group);
            form = std::make_unique<FormEmpty>();
            form->Create(splitter_);
            selection_.AddNode(kGroupLabels[group], form.get(), device.get(),
                               treeIcons_[kIconPort]);
        }
}

// The ASIO channels or sound devices of one group under their device's group node, labelled
// by their names, " (nc)" and the unconnected icon when not linked.
void MainFrame::AddChannels(int group) {
    static constexpr StatSection kSections[FormStatisticsDevice::kGroups] = {
        StatSection::AsioInputs, StatSection::AsioOutputs, StatSection::SoundInputs,
        StatSection::SoundOutputs};
    const bool asio =
        group == FormStatisticsDevice::kAsioIn || group == FormStatisticsDevice::kAsioOut;
    const ZENTOR_STATISTICS& s = *snapshot_;
    const ULONG count = StatRecordCount(s, kSections[group]);
    for (ULONG i = 0; i < count; ++i) {
        const void* record = StatRecord(s, kSections[group], i);
        FormStatisticsDevice* device = Lookup(devices_, IdAt(record, 8));
        if (device == nullptr)
            continue;
        const bool connected = ValueAt(record, 20) != 0;
        std::u16string label =
            StatString(static_cast<const UCHAR*>(record) + 24, ZENTOR_STAT_NAME_CHARS);
        if (!connected)
            label += u" (nc)";
        FormStatistics* form = asio ? static_cast<FormStatistics*>(
                                          MakeForm<FormStatisticsAsioChannel>(objectForms_, record))
                                    : MakeForm<FormStatisticsSoundDevice>(objectForms_, record);
        selection_.AddNode(label.c_str(), form, device->GroupForm(group).get(),
                           treeIcons_[connected ? kIconPort : kIconUnconnected]);
    }
}

void MainFrame::AddMidiPorts(bool input) {
    const ZENTOR_STATISTICS& s = *snapshot_;
    const StatSection section = input ? StatSection::MidiInputs : StatSection::MidiOutputs;
    const ULONG count = StatRecordCount(s, section);
    for (ULONG i = 0; i < count; ++i) {
        const void* record = StatRecord(s, section, i);
        FormStatisticsDevice* device = Lookup(devices_, IdAt(record, 8));
        if (device == nullptr)
            continue;
        WCHAR label[64] = {};
        WnFormatString(label, 64, input ? u"MIDI IN Port %u" : u"MIDI OUT Port %u",
                       ValueAt(record, 16));
        FormStatistics* form = input ? static_cast<FormStatistics*>(
                                           MakeForm<FormStatisticsMidiPortIn>(objectForms_, record))
                                     : MakeForm<FormStatisticsMidiPortOut>(objectForms_, record);
        midiPorts_[IdAt(record, 0)] = form;
        selection_.AddNode(label, form, device, treeIcons_[kIconPort]);
    }
}

void MainFrame::RebuildAsioHosts() {
    ++rebuilding_;
    DestroyForms(asioHostForms_);
    const ZENTOR_STATISTICS& s = *snapshot_;
    const ULONG count = StatRecordCount(s, StatSection::AsioHosts);
    for (ULONG i = 0; i < count; ++i) {
        const void* record = StatRecord(s, StatSection::AsioHosts, i);
        WCHAR label[64] = {};
        WnFormatString(label, 64, u"Asio Host %u", i);
        selection_.AddNode(label, MakeForm<FormStatisticsAsioHost>(asioHostForms_, record), nullptr,
                           treeIcons_[kIconAsioHost]);
    }
    --rebuilding_;
}

void MainFrame::RebuildMidiClients() {
    ++rebuilding_;
    DestroyForms(midiClientForms_);
    const ZENTOR_STATISTICS& s = *snapshot_;
    for (const bool input : {true, false}) {
        const StatSection section =
            input ? StatSection::MidiInClients : StatSection::MidiOutClients;
        const ULONG count = StatRecordCount(s, section);
        for (ULONG i = 0; i < count; ++i) {
            const void* record = StatRecord(s, section, i);
            FormStatistics* port = Lookup(midiPorts_, IdAt(record, 0));
            if (port == nullptr)
                continue;
            WCHAR label[64] = {};
            WnFormatString(label, 64, input ? u"MIDI IN client %u" : u"MIDI OUT client %u", i);
            FormStatistics* form =
                input ? static_cast<FormStatistics*>(
                            MakeForm<FormStatisticsMidiClientIn>(midiClientForms_, record))
                      : MakeForm<FormStatisticsMidiClientOut>(midiClientForms_, record);
            selection_.AddNode(label, form, port, treeIcons_[kIconPort]);
        }
    }
    --rebuilding_;
}
