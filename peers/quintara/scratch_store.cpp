#include "peers/quintara/scratch_store.h"

#include <algorithm>

namespace peers::quintara {

std::size_t ScratchStore::Read(std::uint16_t index, std::span<std::uint8_t> out) const {
    if (index >= kBytes)
        return 0;
    const std::size_t n = std::min(out.size(), kBytes - index);
    std::copy_n(bytes_.begin() + index, n, out.begin());
    return n;
}

std::size_t ScratchStore::Write(std::uint16_t index, std::span<const std::uint8_t> in) {
    if (index >= kBytes)
        return 0;
    const std::size_t n = std::min(in.size(), kBytes - index);
    std::copy_n(in.begin(), n, bytes_.begin() + index);
    return n;
}

} // namespace peers::quintara
