#include "peers/installer/system_files.h"

#include <string>

#include "platform/kernel/files_zw.h"
#include "platform/kernel/wdm.h"

namespace peers::installer {
namespace {

// An open kernel file handle, closed when it goes.
class KernelFile {
public:
    ~KernelFile() {
        if (handle_ != nullptr)
            ZwClose(handle_);
    }
    NTSTATUS Open(const std::u16string& path, bool directory) {
        UNICODE_STRING name{static_cast<USHORT>(path.size() * 2),
                            static_cast<USHORT>(path.size() * 2),
                            const_cast<PWSTR>(reinterpret_cast<const WCHAR*>(path.data()))};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   nullptr, nullptr);
        IO_STATUS_BLOCK io{};
        const ACCESS_MASK access =
            directory ? FILE_LIST_DIRECTORY | SYNCHRONIZE : GENERIC_WRITE | SYNCHRONIZE;
        const ULONG options = FILE_SYNCHRONOUS_IO_NONALERT |
                              (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        return ZwCreateFile(&handle_, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                            directory ? FILE_OPEN_IF : FILE_OVERWRITE_IF, options, nullptr, 0);
    }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

} // namespace

NTSTATUS WriteDriversFile(std::u16string_view name, std::span<const std::uint8_t> bytes) {
    if (name.empty() || name.find_first_of(u"\\/:") != std::u16string_view::npos ||
        bytes.size() > 0xFFFFFFFFu)
        return STATUS_OBJECT_NAME_INVALID;
    const std::u16string folder(kDriversFolder);
    // The folders on the way, from the system root down.
    for (std::size_t at = folder.find(u'\\', 1); at != std::u16string::npos;
         at = folder.find(u'\\', at + 1)) {
        KernelFile directory;
        const NTSTATUS status = directory.Open(folder.substr(0, at), true);
        if (!NT_SUCCESS(status))
            return status;
    }
    KernelFile file;
    NTSTATUS status = file.Open(folder + std::u16string(name), false);
    if (!NT_SUCCESS(status))
        return status;
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER offset{};
    status = ZwWriteFile(file.Handle(), nullptr, nullptr, nullptr, &io,
                         const_cast<std::uint8_t*>(bytes.data()), static_cast<ULONG>(bytes.size()),
                         &offset, nullptr);
    if (NT_SUCCESS(status) && io.Information != bytes.size())
        status = STATUS_DISK_FULL;
    return status;
}

} // namespace peers::installer
