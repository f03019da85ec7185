#include "platform/kernel/files_root.h"

#include <system_error>
#include <vector>

#include "platform/base/current_instance.h"
#include "platform/base/wide_string.h"

namespace platform::kernel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxComponentChars = 255;

bool ValidComponent(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxComponentChars || name == u"." || name == u"..")
        return false;
    for (const char16_t c : name)
        if (c < 0x20 || c == u'/' || c == u'<' || c == u'>' || c == u':' || c == u'"' ||
            c == u'|' || c == u'?' || c == u'*')
            return false;
    return true;
}

// The entry of `folder` that `name` means: an exact match, else the first
// case-insensitive one in name order. Empty when there is none.
fs::path FindEntry(const fs::path& folder, std::u16string_view name) {
    const std::string exact = base::ToUtf8(name);
    std::error_code error;
    if (fs::symlink_status(folder / exact, error).type() != fs::file_type::not_found && !error)
        return folder / exact;
    std::string best;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string candidate = entry.path().filename().string();
        if (base::EqualNoCase(base::FromUtf8(candidate), name) &&
            (best.empty() || candidate < best))
            best = candidate;
    }
    return best.empty() ? fs::path() : folder / best;
}

base::CurrentInstance<FileSystem> gCurrent;

} // namespace

FileSystem::FileSystem(std::filesystem::path root) : root_(std::move(root)) {}

NTSTATUS FileSystem::Walk(fs::path at, std::u16string_view components, Resolved* out) const {
    // A trailing separator names the folder itself.
    if (!components.empty() && components.back() == u'\\')
        components.remove_suffix(1);
    std::vector<std::u16string_view> parts;
    for (std::size_t start = 0; !components.empty();) {
        const std::size_t end = components.find(u'\\', start);
        const auto part =
            components.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (!ValidComponent(part))
            return STATUS_OBJECT_NAME_INVALID;
        parts.push_back(part);
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    Resolved result;
    result.path = at;
    result.exists = true;
    result.directory = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const fs::path entry = FindEntry(result.path, parts[i]);
        if (entry.empty()) {
            if (!last)
                return STATUS_OBJECT_PATH_NOT_FOUND;
            result.path /= base::ToUtf8(parts[i]);
            result.exists = false;
            result.directory = false;
            break;
        }
        std::error_code error;
        const fs::file_status status = fs::symlink_status(entry, error);
        if (fs::is_symlink(status))
            return STATUS_ACCESS_DENIED;
        result.path = entry;
        result.directory = fs::is_directory(status);
        if (!last && !result.directory)
            return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    *out = std::move(result);
    return STATUS_SUCCESS;
}

NTSTATUS FileSystem::Resolve(std::u16string_view path, Resolved* out) const {
    if (root_.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;
    auto startsWith = [&](std::u16string_view prefix) {
        return path.size() >= prefix.size() &&
               base::EqualNoCase(path.substr(0, prefix.size()), prefix);
    };
    std::u16string top; // the folder under the root
    if (startsWith(u"\\SystemRoot") && (path.size() == 11 || path[11] == u'\\')) {
        top = u"Windows";
        path.remove_prefix(11);
    } else {
        bool device = false;
        for (const std::u16string_view prefix : {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"})
            if (startsWith(prefix)) {
                path.remove_prefix(prefix.size());
                device = true;
                break;
            }
        const bool drive = device && path.size() >= 2 && path[1] == u':' &&
                           base::ToUpperChar(path[0]) >= u'A' && base::ToUpperChar(path[0]) <= u'Z';
        if (!drive)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        top = std::u16string(1, base::ToUpperChar(path[0]));
        path.remove_prefix(2);
    }
    if (!path.empty()) {
        if (path[0] != u'\\')
            return STATUS_OBJECT_NAME_INVALID;
        path.remove_prefix(1);
    }
    std::u16string full = top;
    if (!path.empty())
        full += u"\\" + std::u16string(path);
    return Walk(root_, full, out);
}

NTSTATUS FileSystem::ResolveBelow(const fs::path& directory, std::u16string_view relative,
                                  Resolved* out) const {
    if (!relative.empty() && relative[0] == u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    return Walk(directory, relative, out);
}

FileSystem& CurrentFileSystem() {
    return gCurrent.Get();
}

void SetCurrentFileSystem(FileSystem* fileSystem) {
    gCurrent.Set(fileSystem);
}

} // namespace platform::kernel
