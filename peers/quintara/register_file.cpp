#include "peers/quintara/register_file.h"

namespace peers::quintara {

void RegisterFile::Reset() {
    values_.fill(0);
    writes_.fill(0);
    forcedMask_.fill(0);
    forcedValue_.fill(0);
}

std::uint16_t RegisterFile::Read(unsigned number) const {
    const unsigned r = number % kCount;
    const std::uint16_t raw = r == reg::kFpgaId ? fpgaId_ : values_[r];
    return static_cast<std::uint16_t>((raw & ~forcedMask_[r]) | (forcedValue_[r] & forcedMask_[r]));
}

void RegisterFile::Write(unsigned number, std::uint16_t value) {
    const unsigned r = number % kCount;
    ++writes_[r];
    if (r == reg::kFpgaId)
        return;
    values_[r] = value;
}

void RegisterFile::ForceBits(unsigned number, std::uint16_t mask, std::uint16_t value) {
    const unsigned r = number % kCount;
    forcedMask_[r] = mask;
    forcedValue_[r] = value;
}

} // namespace peers::quintara
