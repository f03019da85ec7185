// The channel configuration a server loads into a device (virtual buses, ASIO channels,
// sound devices), then the channel set the driver builds from it at prepare, read back as
// channel ids and channel information. The records' fields are read from the input one by
// one, most of them from the ranges the driver knows and sometimes anything, so most
// records get past the first check:
//   [order byte, virtual record fields, ASIO record fields, sound-device record fields]
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/control_calls.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "include/zentor.h"

namespace {

using fuzz::Call;
using fuzz::Command;
using fuzz::ReadChannels;

// A count, a port type, index or half: mostly near the driver's ranges, sometimes any.
ULONG Near(fuzz::Input& input, ULONG range) {
    const std::uint8_t pick = input.U8();
    return pick < 224 ? pick % range : input.U32();
}

ULONG PortType(fuzz::Input& input) {
    static constexpr ULONG kTypes[] = {ZENTOR_PORT_TYPE_I2S,     ZENTOR_PORT_TYPE_DSD,
                                       ZENTOR_PORT_TYPE_SPDIF,   ZENTOR_PORT_TYPE_MIDI,
                                       ZENTOR_PORT_TYPE_VIRTUAL, 0};
    const std::uint8_t pick = input.U8();
    return pick < 240 ? kTypes[pick % 6] : input.U32();
}

void Name(fuzz::Input& input, WCHAR (&name)[ZENTOR_CHANNEL_NAME_CHARS]) {
    const std::size_t chars = input.U8() % (ZENTOR_CHANNEL_NAME_CHARS + 1);
    for (std::size_t i = 0; i < chars; ++i)
        name[i] = static_cast<WCHAR>(u'A' + input.U8() % 64);
}

ZENTOR_VIRTUAL_CHANNEL_CONFIG Virtual(fuzz::Input& input) {
    ZENTOR_VIRTUAL_CHANNEL_CONFIG record{};
    record.Count = Near(input, ZENTOR_MAX_VIRTUAL_CHANNELS + 2);
    for (auto& entry : record.Entries)
        entry.PortType = input.Bool() ? ZENTOR_PORT_TYPE_VIRTUAL : PortType(input);
    record.SecondCount = input.U8() < 240 ? 0 : input.U32();
    return record;
}

// A record's count, and as many of its entries as the count names (at most all of them).
template <class Entry, class Fill>
void Entries(fuzz::Input& input, ULONG& count, Entry (&entries)[ZENTOR_MAX_CONFIG_ENTRIES],
             Fill fill) {
    count = Near(input, ZENTOR_MAX_CONFIG_ENTRIES + 2);
    const ULONG used = count < ZENTOR_MAX_CONFIG_ENTRIES ? count : ZENTOR_MAX_CONFIG_ENTRIES;
    for (ULONG i = 0; i < used; ++i)
        fill(entries[i]);
}

ZENTOR_ASIO_CHANNEL_CONFIG Asio(fuzz::Input& input) {
    ZENTOR_ASIO_CHANNEL_CONFIG record{};
    const auto fill = [&](ZENTOR_ASIO_CHANNEL_ENTRY& e) {
        e.PortType = PortType(input);
        e.PortIndex = Near(input, 18);
        e.SubChannel = Near(input, 3);
        Name(input, e.Name);
    };
    Entries(input, record.InputCount, record.Inputs, fill);
    Entries(input, record.OutputCount, record.Outputs, fill);
    return record;
}

ZENTOR_SOUND_DEVICE_CONFIG Sound(fuzz::Input& input) {
    ZENTOR_SOUND_DEVICE_CONFIG record{};
    const auto fill = [&](ZENTOR_SOUND_DEVICE_ENTRY& e) {
        e.PortType = PortType(input);
        e.PairCount = Near(input, ZENTOR_SOUND_DEVICE_MAX_PAIRS + 2);
        for (ULONG& index : e.PortIndex)
            index = Near(input, 18);
        e.Kind = Near(input, 4);
        e.Flags = Near(input, 8);
        Name(input, e.Name);
        e.MidiDirection = Near(input, 3);
        e.EndpointId = input.U8();
    };
    Entries(input, record.CaptureCount, record.Capture, fill);
    Entries(input, record.RenderCount, record.Render, fill);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    fm.Recover();
    fm.Run([&] {
        fuzz::Input input(data, size);
        const std::uint8_t order = input.U8();
        const auto virtualRecord = Virtual(input);
        const auto asioRecord = Asio(input);
        const auto soundRecord = Sound(input);

        HANDLE server = fuzz::OpenServer(false);
        if (server == INVALID_HANDLE_VALUE)
            return DWORD{1};
        // The three records in the input's order, each possibly twice.
        for (int i = 0; i < 4; ++i) {
            switch ((order >> (2 * i)) & 3) {
            case 0:
                Call(server, ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &virtualRecord,
                     sizeof virtualRecord);
                break;
            case 1:
                Call(server, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asioRecord, sizeof asioRecord);
                break;
            case 2:
                Call(server, ZENTOR_IOCTL_SET_SOUND_DEVICES, &soundRecord, sizeof soundRecord);
                break;
            default:
                break;
            }
        }
        Command(server, ZENTOR_STREAMING_CMD_PREPARE);
        ReadChannels(server, ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS, ZENTOR_IOCTL_GET_CHANNEL_INFO, 1);
        ReadChannels(server, ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS, ZENTOR_IOCTL_GET_CHANNEL_INFO, 1);
        ReadChannels(server, ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO,
                     2);
        Command(server, ZENTOR_STREAMING_CMD_UNPREPARE);
        Command(server, ZENTOR_STREAMING_CMD_RESET);
        CloseHandle(server); // the server goes: the driver drops its configuration
        return DWORD{0};
    });
    return 0;
}
