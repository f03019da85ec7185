// Registering device-interface notifications: the filter and recipient checks, and the record
// an interface event carries.
#include <cstring>

#include "platform/win32/tests/services_fixture.h"

namespace {

using win32_test::ServicesTest;

// Checks how registering for device-interface notifications refuses bad arguments, and how the
// record built for an interface event is laid out. The first test runs inside a program, where
// each case changes a copy of one valid filter and then reads the last error. The second calls the
// record builder directly and reads its bytes back, the fixed header first and then the name
// behind it.
class DeviceNotificationTest : public ServicesTest {};

constexpr GUID kClass = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(DeviceNotificationTest, RegistrationChecksFilterAndRecipient) {
    Run(u"register.exe", [] {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kClass;
        struct Case {
            const char* what;
            std::function<void(DEV_BROADCAST_DEVICEINTERFACE_W&)> change;
            HANDLE recipient;
            DWORD flags;
            DWORD error;
        };
        const HANDLE bogus = reinterpret_cast<HANDLE>(0x4444);
        // The recipient is invalid in every case, so the errors also show the order of the checks:
        // a bad record or unknown flags are reported ahead of the handle. 28 bytes are too few
        // because the structure takes 32, with one name character and padding.
        const Case cases[] = {
            {"a record too small", [](auto& f) { f.dbcc_size = 28; }, bogus,
             DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_DATA},
            {"a volume record", [](auto& f) { f.dbcc_devicetype = DBT_DEVTYP_VOLUME; }, bogus,
             DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_DATA},
            {"a file handle record", [](auto& f) { f.dbcc_devicetype = DBT_DEVTYP_HANDLE; }, bogus,
             DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_NOT_SUPPORTED},
            {"unknown flags", [](auto&) {}, bogus, 0x10, ERROR_INVALID_PARAMETER},
            {"a service handle that is none", [](auto&) {}, bogus, DEVICE_NOTIFY_SERVICE_HANDLE,
             ERROR_INVALID_HANDLE},
            {"no window manager for windows", [](auto&) {}, bogus, DEVICE_NOTIFY_WINDOW_HANDLE,
             ERROR_INVALID_WINDOW_HANDLE},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh copy per case keeps one case's change out of the next.
            DEV_BROADCAST_DEVICEINTERFACE_W changed = filter;
            c.change(changed);
            EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, &changed, c.flags), nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Flags of 0 ask for a window recipient, yet the missing filter is reported first.
        EXPECT_EQ(RegisterDeviceNotificationW(bogus, nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_FALSE(UnregisterDeviceNotification(bogus));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return 0u;
    });
}

TEST_F(DeviceNotificationTest, AnInterfaceRecordNamesTheLinkAsUserModeOpensIt) {
    const auto record = platform::win32::DeviceNotifications::InterfaceRecord(
        kClass, u"\\??\\USB#VID_1234&PID_0001#A1#{12345678}");
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    ASSERT_GE(record->size(), sizeof(header));
    std::memcpy(&header, record->data(), sizeof(header));
    const std::u16string name = u"\\\\?\\USB#VID_1234&PID_0001#A1#{12345678}";
    // The name starts at byte 28; its 39 characters and the terminator take 80 bytes, which makes
    // 108.
    EXPECT_EQ(header.dbcc_size, 28 + (name.size() + 1) * 2);
    EXPECT_EQ(header.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_EQ(header.dbcc_reserved, 0u);
    EXPECT_TRUE(header.dbcc_classguid == kClass);
    ASSERT_GE(record->size(), header.dbcc_size);
    const auto* text = reinterpret_cast<const WCHAR*>(record->data() + 28);
    EXPECT_EQ(std::u16string(text), name);
}

} // namespace
