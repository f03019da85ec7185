// The installation's hardware set-up in the device key ("HwSetup": per rate the name of its
// port layout and its clock dividers, the layouts' port entries, the MIDI ports and the
// settings flags), as the driver reads it when the interface is plugged in; then the block
// read back, and streaming prepared, started and stopped at one of the rates it offers, with
// the channels it built read back. The input picks, key by key, whether it is there, its
// values mostly near what the driver knows and sometimes anything, and now and then a value
// of another type or size.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/control_calls.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "include/zentor.h"
#include "zentor_rates.h"

namespace {

using fuzz::Call;
using platform::kernel::RegistryRoot;
using platform::kernel::RegistryStore;

constexpr const char16_t* kLayouts[] = {u"Analog2x3Spdif", u"Analog2x3", u"Analog2x2", u"Dsd3x3",
                                        u"L"};

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A DWORD value: mostly as asked, sometimes of another type or size, sometimes missing.
void Dword(fuzz::Input& input, RegistryStore& r, const RegistryStore::KeyRef& key,
           const char16_t* name, DWORD value) {
    const std::uint8_t shape = input.U8();
    if (shape < 16)
        return;
    if (shape < 24) {
        const std::uint16_t text[] = {u'1', 0};
        r.SetValue(key, name, REG_SZ, text, sizeof text);
        return;
    }
    if (shape < 32) {
        const std::uint16_t half = static_cast<std::uint16_t>(value);
        r.SetValue(key, name, REG_DWORD, &half, sizeof half);
        return;
    }
    r.SetValue(key, name, REG_DWORD, &value, sizeof value);
}

// A count, type or divider: mostly among `choices`, sometimes any.
DWORD Pick(fuzz::Input& input, std::initializer_list<DWORD> choices) {
    const std::uint8_t pick = input.U8();
    if (pick >= 240)
        return input.U32();
    return *(choices.begin() + pick % choices.size());
}

void Port(fuzz::Input& input, RegistryStore& r, const RegistryStore::KeyRef& parent,
          const std::string& name) {
    if (input.U8() < 96)
        return;
    RegistryStore::KeyRef key;
    if (!NT_SUCCESS(r.CreateKey(parent, Wide(name), false, false, &key)))
        return;
    Dword(input, r, key, u"Type",
          Pick(input, {0, ZENTOR_PORT_TYPE_I2S, ZENTOR_PORT_TYPE_DSD, ZENTOR_PORT_TYPE_SPDIF,
                       ZENTOR_PORT_TYPE_MIDI, ZENTOR_PORT_TYPE_VIRTUAL, 3}));
    Dword(input, r, key, u"Flags", Pick(input, {0, 0x80000000u, 1, 0xFFFFFFFFu}));
}

void Ports(fuzz::Input& input, RegistryStore& r, const RegistryStore::KeyRef& parent,
           const char* prefix, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        Port(input, r, parent, prefix + std::to_string(i));
}

// Writes the device key's "HwSetup" from the input, in place of the installation's.
void WriteHwSetup(fuzz::Input& input, RegistryStore& r, const std::u16string& deviceKey) {
    RegistryStore::KeyRef device;
    if (!NT_SUCCESS(r.OpenKey(r.Root(RegistryRoot::LocalMachine), deviceKey, &device)))
        return;
    RegistryStore::KeyRef old;
    if (NT_SUCCESS(r.OpenKey(device, u"HwSetup", &old)))
        r.DeleteTree(old);
    RegistryStore::KeyRef hw;
    if (!NT_SUCCESS(r.CreateKey(device, u"HwSetup", false, false, &hw)))
        return;
    for (const ZENTOR_RATE_ENTRY& rate : kZentorRateTable) {
        if (input.U8() < 64)
            continue;
        RegistryStore::KeyRef key;
        if (!NT_SUCCESS(r.CreateKey(hw, Wide(std::to_string(rate.Rate)), false, false, &key)))
            continue;
        const std::uint8_t layout = input.U8();
        // A layout of the table, a missing one, or an empty name (which would name HwSetup).
        const std::u16string id = layout < 200 ? kLayouts[layout % 5] : layout < 228 ? u"X" : u"";
        r.SetValue(key, u"SetupId", REG_SZ, id.c_str(), (id.size() + 1) * sizeof(char16_t));
        Dword(input, r, key, u"MCLK_CLKIN_DIV", Pick(input, {1, 2, 4, 3, 0}));
        Dword(input, r, key, u"BCLK_MCLK_DIV", Pick(input, {2, 4, 6, 8, 5, 0}));
    }
    for (const char16_t* id : kLayouts) {
        RegistryStore::KeyRef layout;
        if (input.U8() < 32 || !NT_SUCCESS(r.CreateKey(hw, id, false, false, &layout)))
            continue;
        // One more entry than the widest layout has, and the S/PDIF ports.
        Ports(input, r, layout, "I2S_I", 7);
        Ports(input, r, layout, "I2S_O", 7);
        Ports(input, r, layout, "SPDIF_I", 3);
        Ports(input, r, layout, "SPDIF_O", 3);
    }
    Ports(input, r, hw, "MIDI_I", 3);
    Ports(input, r, hw, "MIDI_O", 3);
    RegistryStore::KeyRef settings;
    if (NT_SUCCESS(r.CreateKey(hw, u"Settings", false, false, &settings)))
        Dword(input, r, settings, u"Flags", Pick(input, {0, 0x80000000u, 0xFFFFFFFFu}));
}

bool ValidType(ULONG type) {
    return type == 0 || type == ZENTOR_PORT_TYPE_I2S || type == ZENTOR_PORT_TYPE_DSD ||
           type == ZENTOR_PORT_TYPE_SPDIF || type == ZENTOR_PORT_TYPE_MIDI;
}

// The block as the driver hands it out: at most ten records, each of a rate of the table,
// every port entry of a type the driver knows.
void CheckBlock(const ZENTOR_HW_SETUP_BLOCK& block) {
    if (block.Count > 10)
        __builtin_trap();
    for (ULONG i = 0; i < block.Count; ++i) {
        const ZENTOR_HW_RATE_SETUP& rate = block.Rates[i];
        if (ZentorFindRate(rate.Rate) == nullptr)
            __builtin_trap();
        for (const auto* entries : {rate.I2sIn, rate.I2sOut})
            for (ULONG p = 0; p < ZENTOR_HW_I2S_PORTS; ++p)
                if (!ValidType(entries[p].Type))
                    __builtin_trap();
    }
}

// Prepares, starts and stops streaming at one of the offered rates, and reads back the
// block and the channels.
DWORD Stream(fuzz::Input& input) {
    HANDLE server = fuzz::OpenServer(true);
    if (server == INVALID_HANDLE_VALUE)
        return 1;
    ZENTOR_HW_SETUP_BLOCK block{};
    if (Call(server, ZENTOR_IOCTL_GET_HW_SETUP, nullptr, 0, &block, sizeof block) == 0)
        CheckBlock(block);
    ZENTOR_SAMPLE_RATES rates{};
    if (Call(server, ZENTOR_IOCTL_GET_SAMPLE_RATES, nullptr, 0, &rates, sizeof rates) == 0 &&
        rates.Count > 0 && rates.Count <= 10) {
        ULONG rate = rates.Rates[input.U8() % rates.Count];
        Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate);
    }
    fuzz::Command(server, ZENTOR_STREAMING_CMD_RESET);
    fuzz::Command(server, ZENTOR_STREAMING_CMD_PREPARE);
    fuzz::ReadChannels(server, ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS, ZENTOR_IOCTL_GET_CHANNEL_INFO,
                       1);
    fuzz::ReadChannels(server, ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS, ZENTOR_IOCTL_GET_CHANNEL_INFO,
                       1);
    fuzz::ReadChannels(server, ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS,
                       ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, 2);
    fuzz::Command(server, ZENTOR_STREAMING_CMD_START);
    OVERLAPPED run{};
    ZENTOR_STREAMING_COMMAND record{ZENTOR_STREAMING_CMD_RUN, 0};
    const DWORD issued = fuzz::Issue(server, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record,
                                     nullptr, 0, &run);
    // The clock brings the streams up within some milliseconds; then some packets each way.
    for (int i = 0; i < 50 && fuzz::StateOf(server) != ZENTOR_STREAMING_STATE_RUNNING; ++i)
        Sleep(10);
    Sleep(20);
    for (ULONG command :
         {ZENTOR_STREAMING_CMD_STOP, ZENTOR_STREAMING_CMD_UNPREPARE, ZENTOR_STREAMING_CMD_RESET})
        fuzz::Command(server, command);
    CloseHandle(server); // cancels a run still waiting
    if (issued == ERROR_IO_PENDING)
        WaitForSingleObject(run.hEvent, INFINITE);
    CloseHandle(run.hEvent);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    fm.Recover();
    const std::u16string deviceKey = fm.DeviceKeyPath();
    if (deviceKey.empty())
        return 0;
    fuzz::Input input(data, size);
    WriteHwSetup(input, fm.M().Registry(), deviceKey);
    // The driver reads the set-up when the interface comes up.
    fm.Replug();
    fm.Run([&] { return Stream(input); });
    return 0;
}
