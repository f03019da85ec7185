// Images built as shared objects of their own, mapped once per process as Windows maps an
// image's data: each process that runs such an image loads a private copy of the object
// (`dlopen` of a copy of the file, its symbols local and bound to itself), so the program's
// globals and the framework state it links exist once per process, constructed in the
// process's main thread before the entry point and destroyed when the process ends. What the
// machine shares between processes (kernel, window manager, GDI, registry) stays in the host
// program, which exports it to the copies.
//
// The build makes such an image with `qx_add_image` (cmake/Images.cmake): the object exports
// one routine, kImageModuleEntryName, that answers the copy's entry points and resources.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/win32/image_registry.h"

namespace platform::win32 {

// What a copy of an image's shared object answers: its own entry points and data.
struct ImageModuleEntry {
    WMainEntry wmain = nullptr;
    WWinMainEntry wWinMain = nullptr;
    DllMainEntry dllMain = nullptr;
    const BYTE* resources = nullptr;
    std::size_t resourceSize = 0;
};

inline constexpr char kImageModuleEntryName[] = "QxImageModuleEntry";
using ImageModuleEntryRoutine = const ImageModuleEntry* (*)();

// One process's copy of a per-process image. Loading constructs the copy's globals in the
// calling thread; destruction destroys them and unloads the copy.
class LoadedImage {
public:
    // Loads a fresh copy of `image`'s shared object. Stops the machine with the loader's
    // message when the object cannot be copied or loaded (a symbol the host does not offer,
    // no entry routine): the build is broken then, not the program.
    static std::unique_ptr<LoadedImage> Load(const Image& image);
    ~LoadedImage();
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    // The image as registered, with this copy's entry points and resources.
    const Image& Loaded() const { return image_; }

private:
    LoadedImage(Image image, void* handle, std::filesystem::path copy)
        : image_(std::move(image)), handle_(handle), copy_(std::move(copy)) {}

    Image image_;
    void* handle_;
    std::filesystem::path copy_;
};

} // namespace platform::win32
