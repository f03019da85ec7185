// The machine's program and library images: each deliverable registers its entry points under
// its Windows path, and the machine starts a program or loads a library by that name, as
// Windows would load the file.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/minwindef.h"

namespace platform::win32 {

using WMainEntry = int (*)(int argc, WCHAR** argv);
using WWinMainEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                              int showCommand);
using DllMainEntry = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

struct ImageExport {
    std::string name;
    FARPROC routine = nullptr;
};

// One message of an image's message table: its 32-bit id and its text, with %1, %2, ... for
// the insertion strings.
struct ImageMessage {
    DWORD id = 0;
    std::u16string text;
};

struct Image {
    // The full Windows path, such as "C:\Program Files\Quintara\qxquintarasvc.exe".
    std::u16string path;
    bool is32Bit = false;
    // A system library without globals of its own, which any number of programs load.
    bool shared = false;
    // A program has exactly one of these; a library has neither.
    WMainEntry wmain = nullptr;
    WWinMainEntry wWinMain = nullptr;
    // A library's optional entry point and its exports.
    DllMainEntry dllMain = nullptr;
    std::vector<ImageExport> exports;
    // The image's message table (event log texts).
    std::vector<ImageMessage> messages;
    // The image's compiled resources (the resource compiler's output, kept in the image's
    // own static data).
    std::span<const BYTE> resources;

    // An image built as a shared object of its own (`qx_add_image`): the object's file. Each
    // process that runs it loads a private copy, so each has its own copy of the image's
    // globals and of the framework state it links; the entry points and resources above then
    // come from that copy (`image_module.h`), and any number of processes run the image at once.
    std::string sharedObject;
    // For such an image: which entry point its copy offers.
    enum class Entry { None, WMain, WWinMain };
    Entry sharedObjectEntry = Entry::None;

    bool IsProgram() const {
        return wmain != nullptr || wWinMain != nullptr || sharedObjectEntry != Entry::None;
    }
    bool PerProcess() const { return !sharedObject.empty(); }
    // The last component of the path.
    std::u16string_view FileName() const;
    FARPROC Export(std::string_view name) const;
};

class ImageRegistry {
public:
    // Registers an image, replacing one with the same file name. False (nothing registered)
    // for a path without a file name or an image with both program entry points.
    bool Register(Image image);
    // By full path or by file name, case-insensitive; a name without an extension also
    // matches "<name>.dll", as LoadLibrary looks it up. Null when none matches.
    const Image* Find(std::u16string_view nameOrPath) const;
    // Takes an image out by file name (a test leaving out a system library, so that
    // LoadLibrary fails as on a system without it); false when none had that name. Only for an
    // image no process has loaded or runs.
    bool Remove(std::u16string_view fileName);
    std::vector<std::u16string> FileNames() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Image>> images_; // entries never move once registered
};

} // namespace platform::win32
