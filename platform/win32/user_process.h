// A program running as a process of the machine: its kernel process, command line, modules
// (the program image and the libraries it loaded) and threads. See subsystem.h for how a
// process starts and ends.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/process.h"
#include "platform/win32/image_module.h"
#include "platform/win32/image_registry.h"

namespace platform::win32 {

class Subsystem;
class UserThread;

// GetExitCodeProcess and GetExitCodeThread while the process or thread runs.
inline constexpr DWORD kStillActive = 259;

class Process {
public:
    Process(Subsystem& subsystem, PEPROCESS process, const Image& image,
            std::u16string commandLine);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ULONG Id() const { return static_cast<ULONG>(kernel_->Id()); }
    PEPROCESS KernelProcess() const { return kernel_; }
    const Image& MainImage() const { return image_; }
    // The command line as the program reads it (GetCommandLineW); stable while the process
    // object lives.
    const std::u16string& CommandLine() const { return commandLine_; }

    // Waits (a scheduler wait) until the process has ended; false when `timeoutMs` passed
    // first (none: no limit).
    bool WaitForExit(std::optional<LONGLONG> timeoutMs = std::nullopt);
    bool Exited() const;
    // kStillActive while the process runs.
    DWORD ExitCode() const;

    // A per-process image (Image::PerProcess): loads the process's own copy, whose globals are
    // constructed now in the calling thread (the main thread, before the entry point), and
    // answers the image with that copy's entry points. Other images answer as registered.
    const Image& LoadOwnImage();

    // Modules. The program image is the first module; a library's handle stays the same
    // while it is loaded.
    HMODULE MainModule() const;
    const Image* ImageOf(HMODULE module) const;
    // A loaded module by file name (a name without extension means "<name>.dll"), or null.
    HMODULE FindModule(std::u16string_view name) const;
    // Loads a library (or counts another load of a loaded one): its DllMain runs for
    // DLL_PROCESS_ATTACH on the first load. 0 or a Win32 error.
    DWORD LoadLibrary(const Image& image, HMODULE* module);
    // FALSE for a handle that is no library of this process; DllMain runs for
    // DLL_PROCESS_DETACH when the last load is freed.
    bool FreeLibrary(HMODULE module);

    // Threads. Starting fails (false) once the process is ending.
    bool ThreadStarting(std::shared_ptr<UserThread> thread);
    // Called by each thread as it ends, with its exit code; `exitProcess` when the thread
    // ends the process (the main thread returning from the entry point, ExitProcess). The
    // thread that ends the process ends the others where they are and waits until they
    // have left, then the process exits.
    void ThreadEnding(UserThread* thread, DWORD code, bool exitProcess);
    bool Ending() const;
    // The code the process ends with once it is ending (what its ended threads exit with).
    DWORD EndingCode() const;

private:
    struct Module {
        const Image* image;
        ULONG loads;
    };
    HMODULE HandleOf(const Module& module) const;
    void DetachLibraries();
    // Destroys the process's copy of a per-process image (its globals go with it).
    void UnloadOwnImage();

    Subsystem& subsystem_;
    PEPROCESS kernel_; // referenced
    const Image& image_;
    const std::u16string commandLine_;
    // Set by the main thread; reset by the thread that ends the process, once the others left.
    std::unique_ptr<LoadedImage> ownImage_;
    mutable std::mutex mutex_;
    std::list<Module> modules_; // stable addresses: a module's handle is its record
    std::vector<std::shared_ptr<UserThread>> threads_; // started and not yet ending
    // Ended, but not yet out of the kernel's process: the thread that ends the process waits
    // for these too.
    std::vector<std::shared_ptr<UserThread>> leaving_;
    bool ending_ = false;
    DWORD exitCode_ = kStillActive;
};

} // namespace platform::win32
