// The Win32 side of one machine: the registered images, the programs running as processes of
// the machine and their threads. One subsystem per machine, created after the kernel and
// destroyed before it; it is the current one the Win32 routines use while it exists.
//
// The machine starts a program with StartProcess: a new kernel process (own id, handle table,
// user memory), its main thread running the image's entry point (wmain or wWinMain, with the
// command line) or a given body. The process ends when its main thread returns from the entry
// point or a thread calls ExitProcess: the process then ends its other threads where they
// are (see UserThread::Terminate) and waits until they have left, detaches its libraries,
// closes every handle (files get their cleanup and close) and is signalled with its exit
// code. Each image's globals are the program's own: an image built as its own shared object
// (Image::PerProcess, `image_module.h`) is loaded afresh for each process, so any number of
// processes run it at once; any other image runs in one process at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/win32/image_registry.h"
#include "platform/win32/os_profile.h"
#include "platform/win32/wave_devices.h"

namespace platform::win32 {

class Process;
class UserThread;

struct ProcessStart {
    // A registered image: its file name ("qxquintarasvc.exe") or full path.
    std::u16string image;
    // The whole command line, program name first; empty: the image's path in quotes.
    std::u16string commandLine;
    // Runs in place of the image's entry point when set (tests run code as a program).
    std::function<DWORD()> body;
    // The main thread waits for ResumeThread (CREATE_SUSPENDED).
    bool suspended = false;
};

class Subsystem {
public:
    explicit Subsystem(kernel::Kernel& kernel);
    // Joins every thread that was started (they must have ended or be about to).
    ~Subsystem();
    Subsystem(const Subsystem&) = delete;
    Subsystem& operator=(const Subsystem&) = delete;

    // The current subsystem; stops the machine when there is none.
    static Subsystem& Current();
    static Subsystem* TryCurrent();

    kernel::Kernel& Kernel() { return kernel_; }
    ImageRegistry& Images() { return images_; }

    // Starts a program. ERROR_FILE_NOT_FOUND for an image that is not registered,
    // ERROR_BAD_EXE_FORMAT for a library image without a body to run, ERROR_BUSY while the
    // image (not a per-process one) runs in another process. *threadHandle (when given) receives a
    // handle to the main thread in the calling process.
    DWORD StartProcess(const ProcessStart& start, std::shared_ptr<Process>* process,
                       HANDLE* threadHandle = nullptr, DWORD* threadId = nullptr);
    std::shared_ptr<Process> FindProcess(PEPROCESS process) const;
    std::shared_ptr<Process> FindProcessById(ULONG_PTR id) const;
    // The calling thread's program, or null for a thread outside every program.
    std::shared_ptr<Process> CurrentProcess() const;
    std::vector<std::shared_ptr<Process>> Processes() const;

    // Joins the threads that have ended and releases the subsystem's hold on them.
    void ReapThreads();

    // Called in each program thread as it ends, before it leaves its process (the window
    // manager destroys the thread's windows and message queue there). Returns a token.
    int AddThreadExitObserver(std::function<void()> observer);
    void RemoveThreadExitObserver(int token);
    void NotifyThreadExit();

    // Used by processes and threads.
    void AddThread(std::shared_ptr<UserThread> thread);
    std::shared_ptr<UserThread> FindThread(PKTHREAD thread) const;
    // The operating system the machine pretends to be; setting it registers the system
    // library with the profile's exports.
    OsProfile Os() const;
    void SetOs(const OsProfile& profile);
    // The wave devices the multimedia routines list (none until a source is set).
    void SetWaveDeviceSource(WaveDeviceSource source);
    WaveDeviceList WaveDevices() const;

    // Marks an image as used by a process; false when another live process uses it (a
    // shared system library never is).
    bool ClaimImage(const Image* image, const Process* process);
    void ReleaseImage(const Image* image, const Process* process);

private:
    kernel::Kernel& kernel_;
    ImageRegistry images_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Process>> processes_;
    std::vector<std::shared_ptr<UserThread>> threads_; // started and not yet reaped
    std::map<const Image*, const Process*> imagesInUse_;
    std::map<int, std::function<void()>> exitObservers_;
    OsProfile os_;
    WaveDeviceSource waveDevices_;
    int nextObserver_ = 1;
};

} // namespace platform::win32
