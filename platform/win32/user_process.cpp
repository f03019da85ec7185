#include "platform/win32/user_process.h"

#include <algorithm>

#include "platform/base/wide_string.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/memoryapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_thread.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {

using base::EqualNoCase;

Process::Process(Subsystem& subsystem, PEPROCESS process, const Image& image,
                 std::u16string commandLine)
    : subsystem_(subsystem), kernel_(process), image_(image), commandLine_(std::move(commandLine)) {
    modules_.push_back(Module{&image_, 1});
}

Process::~Process() {
    UnloadOwnImage();
    ObDereferenceObject(kernel_);
}

const Image& Process::LoadOwnImage() {
    if (!image_.PerProcess())
        return image_;
    if (!ownImage_) {
        ownImage_ = LoadedImage::Load(image_);
        std::lock_guard lock(mutex_);
        modules_.front().image = &ownImage_->Loaded();
    }
    return ownImage_->Loaded();
}

void Process::UnloadOwnImage() {
    if (!ownImage_)
        return;
    {
        std::lock_guard lock(mutex_);
        modules_.front().image = &image_;
    }
    ownImage_.reset();
}

bool Process::WaitForExit(std::optional<LONGLONG> timeoutMs) {
    auto& scheduler = kernel::CurrentScheduler();
    std::optional<LONGLONG> deadline;
    if (timeoutMs)
        deadline = scheduler.Now() + *timeoutMs * sched::kTicksPerMillisecond;
    const auto result = scheduler.WaitOne(&kernel_->Dispatcher().Header, deadline, "process exit");
    return result.status == sched::WaitStatus::Satisfied;
}

bool Process::Exited() const {
    return kernel::CurrentScheduler().ReadState(&kernel_->Dispatcher().Header) > 0;
}

DWORD Process::ExitCode() const {
    // STATUS_PENDING while the process runs, which is STILL_ACTIVE.
    return static_cast<DWORD>(kernel_->ExitStatus());
}

bool Process::Ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

DWORD Process::EndingCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

HMODULE Process::HandleOf(const Module& module) const {
    return reinterpret_cast<HMODULE>(const_cast<Module*>(&module));
}

HMODULE Process::MainModule() const {
    std::lock_guard lock(mutex_);
    return HandleOf(modules_.front());
}

const Image* Process::ImageOf(HMODULE module) const {
    std::lock_guard lock(mutex_);
    for (const Module& candidate : modules_)
        if (HandleOf(candidate) == module)
            return candidate.image;
    return nullptr;
}

HMODULE Process::FindModule(std::u16string_view name) const {
    const bool noExtension = name.find(u'.') == std::u16string_view::npos;
    const std::u16string withDll = std::u16string(name) + u".dll";
    std::lock_guard lock(mutex_);
    for (const Module& candidate : modules_) {
        const std::u16string_view file = candidate.image->FileName();
        if (EqualNoCase(file, name) || (noExtension && EqualNoCase(file, withDll)))
            return HandleOf(candidate);
    }
    return nullptr;
}

DWORD Process::LoadLibrary(const Image& image, HMODULE* module) {
    if (image.IsProgram())
        return ERROR_BAD_EXE_FORMAT;
    {
        std::lock_guard lock(mutex_);
        for (Module& loaded : modules_) {
            if (loaded.image == &image) {
                ++loaded.loads;
                *module = HandleOf(loaded);
                return ERROR_SUCCESS;
            }
        }
        if (!subsystem_.ClaimImage(&image, this))
            return ERROR_BUSY;
        modules_.push_back(Module{&image, 1});
        *module = HandleOf(modules_.back());
    }
    if (image.dllMain != nullptr &&
        !image.dllMain(reinterpret_cast<HINSTANCE>(*module), DLL_PROCESS_ATTACH, nullptr)) {
        {
            std::lock_guard lock(mutex_);
            modules_.remove_if([&](const Module& m) { return HandleOf(m) == *module; });
        }
        subsystem_.ReleaseImage(&image, this);
        *module = nullptr;
        return ERROR_DLL_INIT_FAILED;
    }
    return ERROR_SUCCESS;
}

bool Process::FreeLibrary(HMODULE module) {
    const Image* image = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(std::next(modules_.begin()), modules_.end(),
                               [&](const Module& m) { return HandleOf(m) == module; });
        if (it == modules_.end())
            return false;
        if (--it->loads > 0)
            return true;
        image = it->image;
    }
    if (image->dllMain != nullptr)
        image->dllMain(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_DETACH, nullptr);
    {
        std::lock_guard lock(mutex_);
        modules_.remove_if([&](const Module& m) { return HandleOf(m) == module; });
    }
    subsystem_.ReleaseImage(image, this);
    return true;
}

void Process::DetachLibraries() {
    for (;;) {
        const Image* image;
        HMODULE module;
        {
            std::lock_guard lock(mutex_);
            if (modules_.size() == 1)
                break;
            image = modules_.back().image;
            module = HandleOf(modules_.back());
        }
        // A non-null reserved argument tells the library that the process is ending.
        if (image->dllMain != nullptr)
            image->dllMain(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_DETACH,
                           reinterpret_cast<LPVOID>(1));
        {
            std::lock_guard lock(mutex_);
            modules_.pop_back();
        }
        subsystem_.ReleaseImage(image, this);
    }
}

bool Process::ThreadStarting(std::shared_ptr<UserThread> thread) {
    std::lock_guard lock(mutex_);
    if (ending_)
        return false;
    threads_.push_back(std::move(thread));
    return true;
}

void Process::ThreadEnding(UserThread* thread, DWORD code, bool exitProcess) {
    bool owner = false;
    std::shared_ptr<UserThread> self;
    std::vector<std::shared_ptr<UserThread>> others;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(threads_.begin(), threads_.end(),
                                        [thread](const auto& t) { return t.get() == thread; });
        if (found != threads_.end()) {
            self = *found;
            threads_.erase(found);
        }
        // The process ends with the thread that asks for it, or with its last thread.
        if (!ending_ && (exitProcess || threads_.empty())) {
            ending_ = true;
            exitCode_ = code;
            owner = true;
            others = threads_;
            others.insert(others.end(), leaving_.begin(), leaving_.end());
        } else if (self) {
            leaving_.push_back(self);
        }
    }
    auto& processes = subsystem_.Kernel().Processes();
    if (!owner) {
        sched::HoldPoint("thread leaves its process");
        processes.DetachCurrentThread();
        std::lock_guard lock(mutex_);
        std::erase(leaving_, self);
        return;
    }
    // The other threads end where they are, as on Windows (no new one can start now): each
    // at its user-mode wait, or once back from the kernel. Their stacks are not unwound; a
    // program that must finish its workers' work stops and joins them before it exits.
    for (const auto& other : others)
        other->Terminate();
    auto& scheduler = kernel::CurrentScheduler();
    for (std::size_t i = 0; i < others.size(); i += sched::kMaximumWaitObjects) {
        std::vector<sched::DispatcherHeader*> objects;
        for (std::size_t j = i; j < others.size() && j < i + sched::kMaximumWaitObjects; ++j)
            objects.push_back(others[j]->KernelThread()->Object());
        scheduler.Wait(objects, sched::WaitType::All, std::nullopt, false,
                       "process exit waits for the process's other threads");
    }
    others.clear();
    // The program's globals go first, then its libraries, as a program's run time ends it.
    UnloadOwnImage();
    DetachLibraries();
    // The image and the memory are free by the time a waiter sees the process signalled;
    // ranges the kernel still has locked stay mapped until it unlocks them.
    subsystem_.ReleaseImage(&image_, this);
    processes.DetachCurrentThread();
    ReleaseProcessMemory(kernel_);
    processes.Terminate(kernel_, static_cast<NTSTATUS>(exitCode_));
}

} // namespace platform::win32
