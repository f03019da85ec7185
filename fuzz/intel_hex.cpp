// Intel HEX image text as the driver reads it from a file: the whole-text check, then the
// records one by one, with each memory size the boot stages use.
#include <cstdint>

#include "driver/boot/intel_hex.h"
#include "fuzz/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const ULONG memoryEnd = 1 + input.Below(0x10000);
    const auto text = input.Rest();
    const auto* bytes = text.data();
    const auto length = static_cast<ULONG>(text.size());

    const NTSTATUS checked = CheckIntelHex(bytes, length, memoryEnd);
    IntelHexReader reader(bytes, length, memoryEnd);
    HexDataRecord record{};
    NTSTATUS status;
    ULONG records = 0;
    while ((status = reader.Next(&record)) == STATUS_SUCCESS) {
        if (record.count > sizeof record.data || record.address + record.count > memoryEnd)
            __builtin_trap(); // a record handed out that does not fit
        ++records;
    }
    // The check and the reader agree: a sound text reads to its end record.
    if ((checked == STATUS_SUCCESS) != (status == STATUS_NO_MORE_ENTRIES))
        __builtin_trap();
    if (reader.Next(&record) != status) // ended or failed for good
        __builtin_trap();
    return 0;
}
