// Current directories and full paths of the machine's programs.
#include "platform/win32/file_paths.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/kernel/files_root.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

constexpr std::u16string_view kOutsidePrograms = u"C:\\";

struct Entry {
    std::weak_ptr<Process> process;
    std::u16string directory; // full, without a trailing separator except at a drive's root
};

std::mutex gMutex;
std::map<const Process*, Entry> gDirectories;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string FolderOf(std::u16string_view path) {
    const auto last = path.find_last_of(u"\\/");
    if (last == std::u16string_view::npos)
        return std::u16string(kOutsidePrograms);
    return std::u16string(path.substr(0, last == 2 ? 3 : last));
}

std::u16string CurrentDirectory() {
    const auto process = Subsystem::TryCurrent() != nullptr ? Subsystem::Current().CurrentProcess()
                                                            : std::shared_ptr<Process>();
    if (!process)
        return std::u16string(kOutsidePrograms);
    std::lock_guard lock(gMutex);
    std::erase_if(gDirectories, [](const auto& entry) { return entry.second.process.expired(); });
    Entry& entry = gDirectories[process.get()];
    if (entry.process.lock() != process)
        entry = Entry{process, FolderOf(process->MainImage().path)};
    return entry.directory;
}

void SetCurrent(std::u16string directory) {
    const auto process = Subsystem::TryCurrent() != nullptr ? Subsystem::Current().CurrentProcess()
                                                            : std::shared_ptr<Process>();
    if (!process)
        return;
    std::lock_guard lock(gMutex);
    gDirectories[process.get()] = Entry{process, std::move(directory)};
}

DWORD CopyOut(const std::u16string& text, DWORD size, LPWSTR buffer) {
    if (buffer == nullptr || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace

bool FullFilePath(std::u16string_view path, std::u16string* full) {
    if (path.empty())
        return false;
    std::u16string joined;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
        if (path.size() == 2 || !IsSeparator(path[2]))
            return false; // a drive-relative path
        joined = std::u16string(path);
    } else if (IsSeparator(path[0])) {
        if (path.size() >= 2 && IsSeparator(path[1]))
            return false; // a device or network path
        joined = CurrentDirectory().substr(0, 2) + std::u16string(path);
    } else {
        joined = CurrentDirectory() + u"\\" + std::u16string(path);
    }
    // Fold "." and ".." below the drive's root.
    std::vector<std::u16string_view> parts;
    const std::u16string_view rest = std::u16string_view(joined).substr(3);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const auto part = rest.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    full->assign(1, base::ToUpperChar(joined[0]));
    *full += u":\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            *full += u'\\';
        *full += parts[i];
    }
    return true;
}

DWORD ResolveFile(std::u16string_view path, HostFile* file) {
    std::u16string full;
    if (!FullFilePath(path, &full))
        return ERROR_INVALID_NAME;
    kernel::FileSystem::Resolved resolved;
    const NTSTATUS status = kernel::CurrentFileSystem().Resolve(u"\\??\\" + full, &resolved);
    if (!NT_SUCCESS(status))
        return RtlNtStatusToDosError(status);
    file->path = resolved.path;
    file->exists = resolved.exists;
    file->directory = resolved.directory;
    return ERROR_SUCCESS;
}

} // namespace platform::win32

using platform::win32::HostFile;
using platform::win32::ResolveFile;

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return platform::win32::CopyOut(platform::win32::CurrentDirectory(), nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    std::u16string full;
    HostFile folder;
    if (lpPathName == nullptr || !platform::win32::FullFilePath(lpPathName, &full)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (const DWORD error = ResolveFile(full, &folder); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (!folder.exists || !folder.directory) {
        SetLastError(folder.exists ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    platform::win32::SetCurrent(std::move(full));
    return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart) {
    std::u16string full;
    if (lpFileName == nullptr || !platform::win32::FullFilePath(lpFileName, &full)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const DWORD copied = platform::win32::CopyOut(full, nBufferLength, lpBuffer);
    if (lpFilePart != nullptr && copied == full.size()) {
        const auto name = full.find_last_of(u'\\') + 1;
        *lpFilePart = name < full.size() ? lpBuffer + name : nullptr;
    }
    return copied;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    HostFile file;
    DWORD error = lpFileName == nullptr ? ERROR_INVALID_NAME : ResolveFile(lpFileName, &file);
    if (error == ERROR_SUCCESS && !file.exists)
        error = ERROR_FILE_NOT_FOUND;
    else if (error == ERROR_SUCCESS && file.directory)
        error = ERROR_ACCESS_DENIED;
    std::error_code failed;
    if (error == ERROR_SUCCESS && !std::filesystem::remove(file.path, failed))
        error = ERROR_ACCESS_DENIED;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    HostFile from;
    HostFile to;
    DWORD error = lpExistingFileName == nullptr || lpNewFileName == nullptr
                      ? ERROR_INVALID_NAME
                      : ResolveFile(lpExistingFileName, &from);
    if (error == ERROR_SUCCESS && !from.exists)
        error = ERROR_FILE_NOT_FOUND;
    if (error == ERROR_SUCCESS)
        error = ResolveFile(lpNewFileName, &to);
    if (error == ERROR_SUCCESS && to.exists)
        error = ERROR_ALREADY_EXISTS;
    std::error_code failed;
    if (error == ERROR_SUCCESS) {
        std::filesystem::rename(from.path, to.path, failed);
        if (failed)
            error = ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
