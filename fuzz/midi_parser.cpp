// The MIDI input bytes of a port as an input pin's parser takes them: bytes appended in
// chunks of any size (beyond the input ring's room they are lost), and messages taken out into
// KS buffers of any size. Each input is a series of steps:
//   [0, n, n bytes]   the port receives n bytes
//   [1, size]         the pin pumps into a buffer of size % 65 bytes (0: none)
#include <cstdint>

#include "driver/stream/midi_parser.h"
#include "fuzz/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    MidiParser parser;
    UCHAR buffer[MidiParser::kOutputBytes];
    while (!input.Empty()) {
        if (input.U8() % 2 == 0) {
            const auto bytes = input.Bytes(input.U8());
            const ULONG room = MidiParser::kInputBytes - parser.InputCount();
            const ULONG taken = parser.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
            if (taken > bytes.size() || taken > room)
                __builtin_trap(); // took more than it was given or has room for
            continue;
        }
        const ULONG bufferBytes = input.U8() % (MidiParser::kOutputBytes + 1);
        while (parser.Run() == MidiParser::Result::Ready) {
            const ULONG before = parser.OutputCount();
            const ULONG moved = parser.Take(buffer, bufferBytes);
            if (moved > bufferBytes || moved > before || before > MidiParser::kOutputBytes)
                __builtin_trap();
            if (moved == 0)
                break;
        }
        if (parser.InputCount() > MidiParser::kInputBytes ||
            parser.CurrentState() > MidiParser::kSysExComplete)
            __builtin_trap();
    }
    return 0;
}
