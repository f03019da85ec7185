#include "platform/win32/subsystem.h"

#include <algorithm>
#include <atomic>

#include "platform/kernel/verifier.h"
#include "platform/win32/command_line.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_thread.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

std::atomic<Subsystem*> gCurrent{nullptr};

constexpr int kShowDefault = 10; // SW_SHOWDEFAULT

// The main thread's body: the image's entry point with the process's command line. A
// per-process image's copy is loaded (its globals constructed) here first.
DWORD RunEntryPoint(Process& process) {
    const Image& image = process.LoadOwnImage();
    if (image.wmain != nullptr) {
        std::vector<std::u16string> args = SplitCommandLine(process.CommandLine());
        std::vector<WCHAR*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        return static_cast<DWORD>(image.wmain(static_cast<int>(args.size()), argv.data()));
    }
    std::u16string arguments(CommandLineArguments(process.CommandLine()));
    return static_cast<DWORD>(image.wWinMain(reinterpret_cast<HINSTANCE>(process.MainModule()),
                                             nullptr, arguments.data(), kShowDefault));
}

} // namespace

Subsystem::Subsystem(kernel::Kernel& kernel) : kernel_(kernel) {
    Subsystem* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("WIN32_SUBSYSTEM_ALREADY_ACTIVE",
                             "a second Win32 subsystem was created while one is active");
    images_.Register(SystemLibraryImage(os_));
}

Subsystem::~Subsystem() {
    std::vector<std::shared_ptr<UserThread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        thread->Join();
        ObDereferenceObject(thread->KernelThread());
    }
    threads.clear();
    {
        std::lock_guard lock(mutex_);
        processes_.clear();
    }
    gCurrent.store(nullptr);
}

Subsystem& Subsystem::Current() {
    Subsystem* current = gCurrent.load(std::memory_order_acquire);
    if (current == nullptr)
        kernel::VerifierStop("NO_WIN32_SUBSYSTEM",
                             "a Win32 routine for programs was called while no subsystem exists");
    return *current;
}

Subsystem* Subsystem::TryCurrent() {
    return gCurrent.load(std::memory_order_acquire);
}

DWORD Subsystem::StartProcess(const ProcessStart& start, std::shared_ptr<Process>* process,
                              HANDLE* threadHandle, DWORD* threadId) {
    const Image* image = images_.Find(start.image);
    if (image == nullptr)
        return ERROR_FILE_NOT_FOUND;
    if (!start.body && !image->IsProgram())
        return ERROR_BAD_EXE_FORMAT;
    std::u16string commandLine =
        start.commandLine.empty() ? u"\"" + image->path + u"\"" : start.commandLine;
    PEPROCESS kernelProcess =
        kernel_.Processes().Create(std::u16string(image->FileName()), image->is32Bit);
    auto created = std::make_shared<Process>(*this, kernelProcess, *image, std::move(commandLine));
    if (!ClaimImage(image, created.get())) {
        kernel_.Processes().Terminate(kernelProcess, STATUS_IMAGE_ALREADY_LOADED);
        return ERROR_BUSY;
    }
    {
        std::lock_guard lock(mutex_);
        processes_.push_back(created);
    }
    std::function<DWORD()> body = start.body;
    if (!body)
        body = [raw = created.get()] { return RunEntryPoint(*raw); };
    const DWORD error =
        UserThread::Create(created, std::move(body), true, start.suspended, threadHandle, threadId);
    if (error != ERROR_SUCCESS)
        return error;
    if (process != nullptr)
        *process = std::move(created);
    return ERROR_SUCCESS;
}

std::shared_ptr<Process> Subsystem::FindProcess(PEPROCESS process) const {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : processes_)
        if (candidate->KernelProcess() == process)
            return candidate;
    return nullptr;
}

std::shared_ptr<Process> Subsystem::FindProcessById(ULONG_PTR id) const {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : processes_)
        if (candidate->Id() == id)
            return candidate;
    return nullptr;
}

std::shared_ptr<Process> Subsystem::CurrentProcess() const {
    return FindProcess(PsGetCurrentProcess());
}

std::vector<std::shared_ptr<Process>> Subsystem::Processes() const {
    std::lock_guard lock(mutex_);
    return processes_;
}

void Subsystem::ReapThreads() {
    std::vector<std::shared_ptr<UserThread>> ended;
    {
        std::lock_guard lock(mutex_);
        auto keep = std::stable_partition(threads_.begin(), threads_.end(),
                                          [](const auto& thread) { return !thread->Finished(); });
        ended.assign(keep, threads_.end());
        threads_.erase(keep, threads_.end());
    }
    for (auto& thread : ended) {
        thread->Join();
        ObDereferenceObject(thread->KernelThread());
    }
}

int Subsystem::AddThreadExitObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    exitObservers_[nextObserver_] = std::move(observer);
    return nextObserver_++;
}

void Subsystem::RemoveThreadExitObserver(int token) {
    std::lock_guard lock(mutex_);
    exitObservers_.erase(token);
}

void Subsystem::NotifyThreadExit() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : exitObservers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer();
}

void Subsystem::AddThread(std::shared_ptr<UserThread> thread) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
}

std::shared_ptr<UserThread> Subsystem::FindThread(PKTHREAD thread) const {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : threads_)
        if (candidate->KernelThread() == thread)
            return candidate;
    return nullptr;
}

OsProfile Subsystem::Os() const {
    std::lock_guard lock(mutex_);
    return os_;
}

void Subsystem::SetOs(const OsProfile& profile) {
    {
        std::lock_guard lock(mutex_);
        os_ = profile;
    }
    images_.Register(SystemLibraryImage(profile));
}

void Subsystem::SetWaveDeviceSource(WaveDeviceSource source) {
    std::lock_guard lock(mutex_);
    waveDevices_ = std::move(source);
}

WaveDeviceList Subsystem::WaveDevices() const {
    WaveDeviceSource source;
    {
        std::lock_guard lock(mutex_);
        source = waveDevices_;
    }
    return source ? source() : WaveDeviceList{};
}

bool Subsystem::ClaimImage(const Image* image, const Process* process) {
    if (image->shared || image->PerProcess())
        return true;
    std::lock_guard lock(mutex_);
    const auto [it, inserted] = imagesInUse_.emplace(image, process);
    return inserted || it->second == process;
}

void Subsystem::ReleaseImage(const Image* image, const Process* process) {
    std::lock_guard lock(mutex_);
    const auto it = imagesInUse_.find(image);
    if (it != imagesInUse_.end() && it->second == process)
        imagesInUse_.erase(it);
}

} // namespace platform::win32
