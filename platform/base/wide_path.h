// Splitting a Windows path into drive, directory, file name and extension, as the runtime's
// path splitter does: "C:\dir\sub\name.ext" gives "C:", "\dir\sub\", "name", ".ext". Both
// '\' and '/' separate directories; the extension starts at the last '.' of the final
// component. Every part is a view into the given path (empty when absent).
#pragma once

#include <string_view>

namespace platform::base {

struct PathParts {
    std::u16string_view drive;     // "X:" or empty
    std::u16string_view directory; // up to and including the last separator
    std::u16string_view name;      // the final component without its extension
    std::u16string_view extension; // from the last '.' of the final component, or empty
};

PathParts SplitPath(std::u16string_view path);

} // namespace platform::base
