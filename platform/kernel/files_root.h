// The machine's file system: kernel paths mapped onto folders under the machine's root.
//
//   \SystemRoot\...                                  <root>/Windows/...
//   \??\X:\...  \DosDevices\X:\...  \GLOBAL??\X:\...  <root>/X/...  (X a drive letter)
//
// Names are case-insensitive: each component is matched against the existing entries of its
// folder (an exact match first, else the first case-insensitive match in name order); the
// Linux files keep the case they were created with. A path can never leave the root: "." and
// ".." components, names with characters Windows does not allow in file names (including '/'),
// and symbolic links on the way are refused.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

namespace platform::kernel {

class FileSystem {
public:
    FileSystem() = default; // no root: every path is STATUS_OBJECT_PATH_NOT_FOUND
    explicit FileSystem(std::filesystem::path root);

    const std::filesystem::path& Root() const { return root_; }

    struct Resolved {
        std::filesystem::path path; // the existing entry, or where a new one would be created
        bool exists = false;
        bool directory = false;
    };

    // STATUS_OBJECT_NAME_INVALID for a malformed or forbidden name,
    // STATUS_OBJECT_PATH_NOT_FOUND when a folder on the way is missing (or the path is not
    // one of the mapped forms), STATUS_ACCESS_DENIED for a symbolic link on the way.
    NTSTATUS Resolve(std::u16string_view kernelPath, Resolved* out) const;
    // The same for a path relative to a folder under the root (an open directory).
    NTSTATUS ResolveBelow(const std::filesystem::path& directory, std::u16string_view relative,
                          Resolved* out) const;

private:
    NTSTATUS Walk(std::filesystem::path at, std::u16string_view components, Resolved* out) const;

    std::filesystem::path root_;
};

// The file system the kernel routines use: the machine's, else one without a root.
FileSystem& CurrentFileSystem();
// Installs a file system (null goes back to the rootless one). The caller keeps it alive.
void SetCurrentFileSystem(FileSystem* fileSystem);

} // namespace platform::kernel
