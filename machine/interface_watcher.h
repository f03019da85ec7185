// A program of the machine that watches the control device's interface as the service does in
// console mode: a hidden notifier window on a thread of its own, registered for the
// interface's class (or another class given), recording each arrival and removal it is told of.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {

struct InterfaceNotice {
    LONGLONG timeMs = 0; // machine time
    bool arrival = true; // else a remove-complete
    std::u16string name; // the interface's name as user mode opens it
};

class InterfaceWatcher {
public:
    // Starts the program; its window is registered when the call returns.
    explicit InterfaceWatcher(Machine& machine);
    InterfaceWatcher(Machine& machine, const GUID& interfaceClass);
    // Stops the program if that was not done.
    ~InterfaceWatcher();
    InterfaceWatcher(const InterfaceWatcher&) = delete;
    InterfaceWatcher& operator=(const InterfaceWatcher&) = delete;

    // Tells the program to stop its notifier and end, and waits for it.
    void Stop();
    std::vector<InterfaceNotice> Notices();

    // Called in the program's notifier thread.
    void OnDeviceChange(DWORD eventType, PDEV_BROADCAST_HDR header);

private:
    DWORD Run();

    Machine& machine_;
    GUID interfaceClass_;
    std::shared_ptr<platform::win32::Process> process_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<InterfaceNotice> notices_;
};

} // namespace machine
