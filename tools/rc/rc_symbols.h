// The constants a script may name without defining them: the styles, flags and ids that
// the system's headers declare (window, dialog and control styles, common-control styles,
// version-information flags, language ids, stock ids).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rc {

std::optional<std::uint32_t> BuiltinConstant(std::string_view name);

} // namespace rc
