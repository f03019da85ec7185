// Device notifications from the real driver: plugging and unplugging an emulated interface
// reaches a notifier window and a service's handler with the arrival and the remove-complete
// of the interface class they registered, and nothing of a class they did not.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/control/tests/control_machine.h"
#include "lib/wn/wn_device_notification_list.h"
#include "lib/wn/wn_pnp_notificator.h"
#include "lib/wn/wn_service.h"
#include "platform/base/wide_string.h"

namespace {

using control_test::ControlTest;

// A class no driver of the machine registers (the USB stack publishes its own devices' class,
// so this is one of the test's own).
constexpr GUID kOtherClass = {
    0x3C1E5B2A, 0x77D4, 0x4E0B, {0x9A, 0x61, 0x2F, 0x0C, 0x8E, 0x14, 0x5D, 0x93}};

struct Seen {
    DWORD event;
    GUID interfaceClass;
    std::u16string name;
};

// Keeps what a notification carried (its record lives only while it is handled).
class Recorder {
public:
    void Add(DWORD event, const void* record) {
        DEV_BROADCAST_DEVICEINTERFACE_W header;
        std::memcpy(&header, record, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
        const auto* name =
            static_cast<const BYTE*>(record) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        const size_t chars =
            (header.dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / 2 - 1;
        std::u16string text(chars, u'\0');
        std::memcpy(text.data(), name, chars * 2);
        std::lock_guard lock(mutex_);
        seen_.push_back(Seen{event, header.dbcc_classguid, text});
    }
    std::vector<Seen> All() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    void OnDeviceChange(DWORD event, PDEV_BROADCAST_HDR header) { Add(event, header); }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

void ExpectArrivalThenRemoval(const std::vector<Seen>& seen) {
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(seen[1].event, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.interfaceClass == ZENTOR_INTERFACE_GUID);
        EXPECT_EQ(s.name.rfind(u"\\\\?\\", 0), 0u) << "a name user mode opens";
        EXPECT_TRUE(platform::base::EqualNoCase(
            s.name.substr(s.name.size() - ZENTOR_INTERFACE_GUID_STRING_LENGTH),
            ZENTOR_INTERFACE_GUID_STRING));
    }
    EXPECT_EQ(seen[0].name, seen[1].name);
}

class WnDriverTest : public ControlTest {};

TEST_F(WnDriverTest, NotifierWindowsSeeOnlyTheirClassArriveAndGo) {
    Recorder registered;
    Recorder other;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    auto console = Start(u"console.exe", [&] {
        WnPnPNotificatorCallbackForwarderT<Recorder> toRegistered;
        toRegistered.Bind(&registered, &Recorder::OnDeviceChange);
        WnPnPNotificatorCallbackForwarderT<Recorder> toOther;
        toOther.Bind(&other, &Recorder::OnDeviceChange);
        WnPnPNotificator first;
        WnPnPNotificator second;
        EXPECT_EQ(first.Start(&toRegistered, nullptr), 0u);
        EXPECT_EQ(second.Start(&toOther, nullptr), 0u);
        EXPECT_EQ(first.RegisterInterface(ZENTOR_INTERFACE_GUID), 0u);
        EXPECT_EQ(second.RegisterInterface(kOtherClass), 0u);
        ready = true;
        while (!done)
            Sleep(10);
        EXPECT_EQ(first.Stop(INFINITE), 0u);
        EXPECT_EQ(second.Stop(INFINITE), 0u);
        return 0u;
    });
    if (!RunUntil([&] { return ready.load(); })) {
        done = true;
        console->WaitForExit();
        FAIL() << "the notifier windows did not start";
    }
    const unsigned port = Plug(driver_test::ApplicationDevice(1));
    EXPECT_TRUE(RunUntil([&] { return registered.Count() == 1; }));
    Unplug(port);
    EXPECT_TRUE(RunUntil([&] { return registered.Count() == 2; }));
    done = true;
    // The program uses this test's locals: it ends before they go.
    console->WaitForExit();
    ExpectArrivalThenRemoval(registered.All());
    EXPECT_EQ(other.Count(), 0u) << "a class nobody enabled reports nothing";
}

// A service program that registers its status handle for the driver's class.
class DeviceService {
public:
    static DeviceService& Get() {
        static DeviceService service;
        return service;
    }
    DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID eventData) {
        if (control == SERVICE_CONTROL_DEVICEEVENT)
            events.Add(eventType, eventData);
        if (control == SERVICE_CONTROL_STOP)
            SetEvent(stop);
        return NO_ERROR;
    }
    void Report(DWORD state) {
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS,
                              state,
                              state == SERVICE_RUNNING ? DWORD{SERVICE_ACCEPT_STOP} : 0u,
                              0,
                              0,
                              0,
                              0};
        SetServiceStatus(handle, &status);
    }

    Recorder events;
    std::atomic<DWORD> registration{0xFFFF};
    HANDLE stop = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    WnServiceCallbackForwarderT<DeviceService> forwarder;
};

void WINAPI DeviceServiceMain(DWORD, LPWSTR*) {
    DeviceService& service = DeviceService::Get();
    service.forwarder.Bind(&service, &DeviceService::OnServiceControl);
    service.stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    service.handle =
        RegisterServiceCtrlHandlerExW(u"DevSvc", &WnService::HandlerEx, &service.forwarder);
    WnDeviceNotificationList notifications;
    service.registration = notifications.AddForService(service.handle, ZENTOR_INTERFACE_GUID);
    service.Report(SERVICE_RUNNING);
    WaitForSingleObject(service.stop, INFINITE);
    notifications.RemoveAll();
    service.Report(SERVICE_STOPPED);
}

int DeviceServiceEntry(int, WCHAR**) {
    WCHAR name[] = u"DevSvc";
    const SERVICE_TABLE_ENTRYW table[] = {{name, DeviceServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

TEST_F(WnDriverTest, AServiceHandlerGetsTheDeviceEventsOfItsClass) {
    platform::win32::Image image;
    image.path = u"C:\\Test\\devsvc.exe";
    image.wmain = DeviceServiceEntry;
    machine_->RegisterProgramImage(image);
    const auto control = [this](DWORD code) {
        Run(u"sc.exe", [code] {
            WnServiceCtrlMgr manager;
            manager.Set(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            WnServiceCtrl service;
            if (code == 0) {
                EXPECT_EQ(service.Create(manager.Get(), u"DevSvc", nullptr, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, u"C:\\Test\\devsvc.exe", nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
                          0u);
                EXPECT_TRUE(StartServiceW(service.Get(), 0, nullptr));
            } else {
                EXPECT_EQ(service.Open(manager.Get(), u"DevSvc", SERVICE_ALL_ACCESS), 0u);
                SERVICE_STATUS status{};
                EXPECT_TRUE(ControlService(service.Get(), code, &status));
            }
            return 0u;
        });
    };
    control(0);
    ASSERT_TRUE(RunUntil([] { return DeviceService::Get().registration != 0xFFFF; }));
    EXPECT_EQ(DeviceService::Get().registration, 0u);
    const unsigned port = Plug(driver_test::ApplicationDevice(2));
    EXPECT_TRUE(RunUntil([] { return DeviceService::Get().events.Count() == 1; }));
    Unplug(port);
    EXPECT_TRUE(RunUntil([] { return DeviceService::Get().events.Count() == 2; }));
    ExpectArrivalThenRemoval(DeviceService::Get().events.All());
    control(SERVICE_CONTROL_STOP);
    EXPECT_TRUE(RunUntil([this] {
        for (const auto& process : machine_->Win32().Processes())
            if (!process->Exited())
                return false;
        return true;
    }));
}

} // namespace
