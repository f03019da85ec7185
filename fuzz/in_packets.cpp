// Isochronous IN packets as the running driver parses them: the interface's own packets
// while streaming runs, changed on their way by the input: header bytes (signature, counter,
// flags), data bytes, the length the packet arrives with, or a transmission error. Each
// change takes one packet, in order:
//   [flags, offset, n, n bytes, length (2 bytes, when flag 1)]
//   flags bit 0: the length is set; bit 1: the packet is an error; bit 2: the offset is a
//   quadlet in the header's neighbourhood (0-3), else anywhere (offset * 4).
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    static const bool streaming = fm.StartStreaming();
    if (!streaming)
        __builtin_trap(); // the machine could not stream at all
    fuzz::Input input(data, size);
    std::vector<fuzz::PacketChange> changes;
    while (!input.Empty() && changes.size() < 64) {
        fuzz::PacketChange change;
        const std::uint8_t flags = input.U8();
        const std::uint8_t offset = input.U8();
        change.at = (flags & 4) != 0 ? offset % 4 : std::size_t{offset} * 4;
        const auto bytes = input.Bytes(input.U8() % 16);
        change.bytes.assign(bytes.begin(), bytes.end());
        if (flags & 1)
            change.length = input.U16() % 1100;
        change.error = (flags & 2) != 0 && (flags & 0x30) == 0x30;
        changes.push_back(std::move(change));
    }
    fm.Tap().Queue(std::move(changes));
    // Eight packets a millisecond, and a few more for the parser to catch up.
    for (int ms = 0; ms < 20 && fm.Tap().Pending() > 0; ++ms)
        fm.M().RunFor(1);
    fm.Tap().Clear();
    fm.M().RunFor(3);
    return 0;
}
