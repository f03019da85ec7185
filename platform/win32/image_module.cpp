#include "platform/win32/image_module.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/base/wide_string.h"
#include "platform/kernel/verifier.h"

namespace platform::win32 {
namespace {

constexpr char kFolderPrefix[] = "quintara-images-";

// Copies of earlier host programs that ended without removing theirs (a stop, a crash).
void RemoveStaleFolders(const std::filesystem::path& temp) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0)
            continue;
        const std::string digits = name.substr(sizeof kFolderPrefix - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(digits);
        if (pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

// This host program's folder of image copies: made on first use, removed at the host's exit.
struct CopyFolderOwner {
    CopyFolderOwner() {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        RemoveStaleFolders(temp);
        path = temp / (kFolderPrefix + std::to_string(::getpid()));
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error)
            kernel::VerifierStop("IMAGE_LOAD_FAILED", "no folder for image copies at %s: %s",
                                 path.c_str(), error.message().c_str());
    }
    ~CopyFolderOwner() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

const std::filesystem::path& CopyFolder() {
    static const CopyFolderOwner folder;
    return folder.path;
}

std::filesystem::path NextCopy(const Image& image) {
    static std::atomic<unsigned> counter{0};
    return CopyFolder() /
           (base::ToUtf8(image.FileName()) + "." + std::to_string(++counter) + ".so");
}

} // namespace

std::unique_ptr<LoadedImage> LoadedImage::Load(const Image& image) {
    const std::string name = base::ToUtf8(image.FileName());
    std::filesystem::path copy = NextCopy(image);
    std::error_code error;
    std::filesystem::copy_file(image.sharedObject, copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        kernel::VerifierStop("IMAGE_LOAD_FAILED", "%s: cannot copy %s: %s", name.c_str(),
                             image.sharedObject.c_str(), error.message().c_str());
    // The copy's globals are constructed here, in declaration order within each source file.
    void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const std::string reason = ::dlerror();
        std::filesystem::remove(copy, error);
        kernel::VerifierStop("IMAGE_LOAD_FAILED", "%s (%s): %s", name.c_str(),
                             image.sharedObject.c_str(), reason.c_str());
    }
    const auto routine =
        reinterpret_cast<ImageModuleEntryRoutine>(::dlsym(handle, kImageModuleEntryName));
    const ImageModuleEntry* entry = routine != nullptr ? routine() : nullptr;
    if (entry == nullptr)
        kernel::VerifierStop("IMAGE_LOAD_FAILED", "%s (%s) has no %s", name.c_str(),
                             image.sharedObject.c_str(), kImageModuleEntryName);
    Image loaded = image;
    loaded.wmain = entry->wmain;
    loaded.wWinMain = entry->wWinMain;
    loaded.dllMain = entry->dllMain;
    loaded.resources = std::span<const BYTE>(entry->resources, entry->resourceSize);
    if ((image.sharedObjectEntry == Image::Entry::WMain) != (loaded.wmain != nullptr) ||
        (image.sharedObjectEntry == Image::Entry::WWinMain) != (loaded.wWinMain != nullptr))
        kernel::VerifierStop("IMAGE_LOAD_FAILED", "%s: its entry point is not the one registered",
                             name.c_str());
    return std::unique_ptr<LoadedImage>(
        new LoadedImage(std::move(loaded), handle, std::move(copy)));
}

LoadedImage::~LoadedImage() {
    // The copy's globals are destroyed here, in the reverse order of their construction.
    ::dlclose(handle_);
    // A copy that stays mapped would keep its globals alive past the process: thread-local
    // objects with destructors or unique symbols hold an object in memory.
    if (void* still = ::dlopen(copy_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        kernel::VerifierStop("IMAGE_NOT_UNLOADED",
                             "%s stays loaded after its process ended (a thread-local object "
                             "with a destructor, or a unique symbol, holds it)",
                             base::ToUtf8(image_.FileName()).c_str());
    }
    std::error_code ignored;
    std::filesystem::remove(copy_, ignored);
}

} // namespace platform::win32
