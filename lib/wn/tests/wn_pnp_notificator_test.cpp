// The PnP notifier window: its start and stop rules, the messages that reach its callback,
// two notifiers side by side, and a start whose window comes too late.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/wn/tests/wn_fixture.h"
#include "lib/wn/wn_pnp_notificator.h"
#include "platform/kernel/faults.h"

namespace {

using wn_test::WnTest;

class WnPnPNotificatorTest : public WnTest {};

// Records the events its notifier reports.
class Listener {
public:
    void OnDeviceChange(DWORD eventType, PDEV_BROADCAST_HDR header) {
        std::lock_guard lock(mutex_);
        events_.push_back(eventType);
        types_.push_back(header->dbch_devicetype);
    }
    std::vector<DWORD> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<DWORD> events_;
    std::vector<DWORD> types_;
};

TEST_F(WnPnPNotificatorTest, StartAndStopRules) {
    RunBody(u"console.exe", [] {
        Listener listener;
        WnPnPNotificatorCallbackForwarderT<Listener> forwarder;
        forwarder.Bind(&listener, &Listener::OnDeviceChange);
        WnPnPNotificator notifier;
        EXPECT_EQ(notifier.Stop(0), 0u) << "stopping one never started does nothing";
        EXPECT_EQ(notifier.RegisterInterface(GUID{}), static_cast<DWORD>(ERROR_INVALID_DATA))
            << "registration before the start";
        EXPECT_EQ(notifier.Start(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        ASSERT_EQ(notifier.Start(&forwarder, nullptr), 0u);
        HWND window = notifier.Window();
        EXPECT_NE(window, nullptr);
        EXPECT_FALSE(IsWindowVisible(window)) << "never shown";
        EXPECT_EQ(notifier.Start(&forwarder, nullptr),
                  static_cast<DWORD>(ERROR_ALREADY_INITIALIZED));
        EXPECT_EQ(notifier.Window(), window) << "the first window stays";
        EXPECT_EQ(notifier.Stop(INFINITE), 0u);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(notifier.Window(), nullptr);
        EXPECT_EQ(notifier.RegisterInterface(GUID{}), static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_EQ(notifier.Start(&forwarder, nullptr), 0u) << "startable again";
    });
}

TEST_F(WnPnPNotificatorTest, OnlyInterfaceArrivalsAndRemoveCompletesReachTheCallback) {
    RunBody(u"console.exe", [] {
        Listener listener;
        WnPnPNotificatorCallbackForwarderT<Listener> forwarder;
        forwarder.Bind(&listener, &Listener::OnDeviceChange);
        WnPnPNotificator notifier;
        ASSERT_EQ(notifier.Start(&forwarder, nullptr), 0u);
        DEV_BROADCAST_DEVICEINTERFACE_W interfaceRecord{};
        interfaceRecord.dbcc_size = sizeof(interfaceRecord);
        interfaceRecord.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        DEV_BROADCAST_VOLUME volume{};
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        struct Case {
            WPARAM event;
            void* record;
        };
        const Case cases[] = {
            {DBT_DEVICEARRIVAL, &interfaceRecord},
            {DBT_DEVICEARRIVAL, &volume},
            {DBT_DEVICEQUERYREMOVE, &interfaceRecord},
            {DBT_DEVICEREMOVEPENDING, &interfaceRecord},
            {DBT_DEVICEREMOVECOMPLETE, &volume},
            {DBT_DEVNODES_CHANGED, nullptr},
            {DBT_DEVICEREMOVECOMPLETE, &interfaceRecord},
        };
        for (const auto& c : cases)
            EXPECT_EQ(SendMessageW(notifier.Window(), WM_DEVICECHANGE, c.event,
                                   reinterpret_cast<LPARAM>(c.record)),
                      0);
        EXPECT_EQ(listener.Events(),
                  (std::vector<DWORD>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
        EXPECT_EQ(notifier.Stop(INFINITE), 0u);
    });
}

TEST_F(WnPnPNotificatorTest, TwoNotifiersOnTwoThreadsHaveTheirOwnClasses) {
    RunBody(u"console.exe", [] {
        Listener listener;
        WnPnPNotificatorCallbackForwarderT<Listener> forwarder;
        forwarder.Bind(&listener, &Listener::OnDeviceChange);
        WnPnPNotificator first;
        WnPnPNotificator second;
        ASSERT_EQ(first.Start(&forwarder, nullptr), 0u);
        ASSERT_EQ(second.Start(&forwarder, nullptr), 0u);
        WCHAR firstClass[80];
        WCHAR secondClass[80];
        GetClassNameW(first.Window(), firstClass, 80);
        GetClassNameW(second.Window(), secondClass, 80);
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(first.Window(), &process);
        WCHAR expected[80];
        swprintf_s(expected, 80, u"PnPNotificatorWndCls_%u_%u", process, thread);
        EXPECT_EQ(std::u16string(firstClass), std::u16string(expected));
        EXPECT_NE(std::u16string(firstClass), std::u16string(secondClass));
        WCHAR title[80];
        GetWindowTextW(second.Window(), title, 80);
        EXPECT_EQ(std::u16string(title).rfind(u"PnPNotificator_HiddenWindow_", 0), 0u);
        EXPECT_EQ(first.Stop(INFINITE), 0u);
        EXPECT_EQ(second.Stop(INFINITE), 0u);
    });
}

TEST_F(WnPnPNotificatorTest, AStartWhoseWindowComesTooLateLeavesNoThreadBehind) {
    Start(u"console.exe", [this] {
        Listener listener;
        WnPnPNotificatorCallbackForwarderT<Listener> forwarder;
        forwarder.Bind(&listener, &Listener::OnDeviceChange);
        WnPnPNotificator notifier;
        S().ArmHold("CreateWindowExW");
        const DWORD start = GetTickCount();
        EXPECT_EQ(notifier.Start(&forwarder, nullptr), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(GetTickCount() - start, WnPnPNotificator::kReadyTimeoutMs);
        S().ReleaseHold("CreateWindowExW");
        EXPECT_EQ(notifier.Stop(INFINITE), 0u) << "the late window is closed and its thread ends";
        return 0u;
    })->WaitForExit();
}

TEST_F(WnPnPNotificatorTest, AFailedReadyEventIsTheStartsError) {
    RunBody(u"console.exe", [] {
        Listener listener;
        WnPnPNotificatorCallbackForwarderT<Listener> forwarder;
        forwarder.Bind(&listener, &Listener::OnDeviceChange);
        WnPnPNotificator notifier;
        platform::kernel::ScopedFault fault(
            {platform::kernel::FaultSite::ObjectCreation, "Event", 0, 1});
        EXPECT_EQ(notifier.Start(&forwarder, nullptr),
                  static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
        EXPECT_EQ(notifier.Window(), nullptr);
    });
}

} // namespace
