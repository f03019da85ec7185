#include "machine/interface_watcher.h"

#include <cstring>

#include "lib/wn/wn_pnp_notificator.h"
#include "zentor_guid.h"

namespace machine {
namespace {

constexpr char16_t kWatcher[] = u"C:\\Windows\\qxwatch.exe";
// How often the program looks whether it is to stop.
constexpr DWORD kPollMs = 50;

} // namespace

InterfaceWatcher::InterfaceWatcher(Machine& machine)
    : InterfaceWatcher(machine, ZENTOR_INTERFACE_GUID) {}

InterfaceWatcher::InterfaceWatcher(Machine& machine, const GUID& interfaceClass)
    : machine_(machine), interfaceClass_(interfaceClass) {
    if (machine_.Win32().Images().Find(kWatcher) == nullptr) {
        platform::win32::Image image;
        image.path = kWatcher;
        machine_.RegisterProgramImage(image);
    }
    platform::win32::ProcessStart start;
    start.image = kWatcher;
    start.body = [this] { return Run(); };
    if (machine_.Win32().StartProcess(start, &process_) == 0)
        machine_.RunUntil([this] { return ready_.load() || process_->Exited(); }, 10000);
}

InterfaceWatcher::~InterfaceWatcher() {
    Stop();
}

void InterfaceWatcher::Stop() {
    if (!process_)
        return;
    stop_ = true;
    machine_.RunUntil([this] { return process_->Exited(); }, 10000);
    process_->WaitForExit();
    process_.reset();
}

std::vector<InterfaceNotice> InterfaceWatcher::Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
}

void InterfaceWatcher::OnDeviceChange(DWORD eventType, PDEV_BROADCAST_HDR header) {
    DEV_BROADCAST_DEVICEINTERFACE_W record;
    if (header->dbch_size < sizeof(record))
        return;
    std::memcpy(&record, header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    const auto* name =
        reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(header) +
                                       offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    const size_t chars =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR);
    std::u16string text(name, chars);
    text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
    std::lock_guard lock(mutex_);
    notices_.push_back(InterfaceNotice{GetTickCount(), eventType == DBT_DEVICEARRIVAL, text});
}

DWORD InterfaceWatcher::Run() {
    WnPnPNotificatorCallbackForwarderT<InterfaceWatcher> forwarder;
    forwarder.Bind(this, &InterfaceWatcher::OnDeviceChange);
    WnPnPNotificator notifier;
    DWORD result = notifier.Start(&forwarder, nullptr);
    if (result == 0)
        result = notifier.RegisterInterface(interfaceClass_);
    ready_ = true;
    while (result == 0 && !stop_)
        Sleep(kPollMs);
    notifier.Stop(INFINITE);
    return result;
}

} // namespace machine
