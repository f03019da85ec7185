// The Win32 registry routines on the machine's registry: the documented size and error rules,
// the predefined keys, and one registry shared with the kernel that survives a restart.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/registry_zw.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/win32/tests/win32_fixture.h"

namespace {

using platform::kernel::Kernel;
using platform::kernel::RegistryRoot;
using platform::kernel::RegistryValue;
using platform::sched::ClockMode;
using platform::sched::Scheduler;
using win32_test::Win32Test;

constexpr WCHAR kTestKey[] = u"SOFTWARE\\Quintara\\Test";

class RegistryTest : public Win32Test {
protected:
    HKEY Create(HKEY root, const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    void SetDword(HKEY key, const WCHAR* name, DWORD value) {
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }
};

TEST_F(RegistryTest, CreateMakesEveryMissingKeyAndReportsWhatItDid) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\a\\b\\c", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << "case-insensitive";
    RegCloseKey(key);

    key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\Missing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr) << "the result is cleared on failure";
}

TEST_F(RegistryTest, QueryReportsTypeAndSizeAndRefusesSmallBuffers) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, kTestKey);
    const WCHAR text[] = u"Quintara";
    ASSERT_EQ(
        RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    SetDword(key, nullptr, 7); // the default value

    struct Case {
        const char* what;
        const WCHAR* name;
        bool withData;
        DWORD bufferSize;
        LSTATUS expected;
        DWORD type;
        DWORD sizeOut;
    };
    const Case cases[] = {
        {"size only", u"Name", false, 0, ERROR_SUCCESS, REG_SZ, sizeof text},
        {"exact buffer", u"Name", true, sizeof text, ERROR_SUCCESS, REG_SZ, sizeof text},
        {"larger buffer", u"Name", true, 64, ERROR_SUCCESS, REG_SZ, sizeof text},
        {"one byte short", u"Name", true, sizeof text - 1, ERROR_MORE_DATA, REG_SZ, sizeof text},
        {"default value", u"", true, 4, ERROR_SUCCESS, REG_DWORD, 4},
        {"missing", u"Nope", true, 64, ERROR_FILE_NOT_FOUND, 0xAAAA, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BYTE data[64];
        std::fill(std::begin(data), std::end(data), 0xEE);
        DWORD type = 0xAAAA, size = c.bufferSize;
        EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, c.withData ? data : nullptr, &size),
                  c.expected);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.sizeOut);
        if (c.expected == ERROR_MORE_DATA) {
            EXPECT_EQ(data[0], 0xEE) << "nothing copied";
        }
        if (c.expected == ERROR_SUCCESS && c.withData && c.type == REG_SZ) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(data)), u"Quintara");
        }
    }
    BYTE data[4];
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, data, nullptr),
              ERROR_INVALID_PARAMETER)
        << "data without a size";
    RegCloseKey(key);
}

TEST_F(RegistryTest, AccessIsCheckedAgainstTheHandle) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, kTestKey));
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(readOnly, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_SET_VALUE, &writeOnly),
              ERROR_SUCCESS);
    SetDword(writeOnly, u"X", 1);
    DWORD size = 4;
    DWORD value = 0;
    EXPECT_EQ(
        RegQueryValueExW(writeOnly, u"X", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
}

TEST_F(RegistryTest, DeleteRefusesKeysWithSubkeysAndMissingNames) {
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Q\\Child"));
    HKEY q = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_ALL_ACCESS, &q), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(q, u"Q"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(q, u"Q\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(q, u"Q\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(q, u"Q"), ERROR_SUCCESS);
    SetDword(q, u"V", 3);
    EXPECT_EQ(RegDeleteValueW(q, u"v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(q, u"V"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(q);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferRules) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, kTestKey);
    for (const WCHAR* name : {u"beta", u"Alpha", u"gamma"})
        RegCloseKey(Create(key, name));
    SetDword(key, u"Second", 2);
    SetDword(key, u"First", 1);

    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16];
        DWORD count = 16;
        FILETIME written{};
        const LSTATUS result =
            RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, &written);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(count, std::u16string(name).size());
        EXPECT_NE(written.dwHighDateTime, 0u) << "a last-write time from the machine's clock";
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

    WCHAR small[5];
    DWORD count = 5;
    EXPECT_EQ(RegEnumKeyExW(key, 0, small, &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA)
        << "\"Alpha\" needs six characters with its terminator";

    WCHAR name[16];
    DWORD nameCount = 16, type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &nameCount, nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Second") << "values come in the order they were set";
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    nameCount = 16;
    size = 2;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameCount, nullptr, nullptr,
                            reinterpret_cast<BYTE*>(&value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    nameCount = 16;
    EXPECT_EQ(RegEnumValueW(key, 2, name, &nameCount, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxName, nullptr, &values,
                               nullptr, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 4u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, PredefinedKeysAreViewsOfTheStore) {
    HKEY key = Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}");
    SetDword(key, u"V", 5);
    RegCloseKey(key);
    RegistryValue value;
    EXPECT_EQ(K().Registry().QueryValue(RegistryRoot::LocalMachine,
                                        u"SOFTWARE\\Classes\\CLSID\\{X}", u"V", &value),
              STATUS_SUCCESS);

    key = Create(HKEY_CURRENT_USER, u"Software\\Q");
    SetDword(key, u"Persist", 1);
    RegCloseKey(key);
    const std::u16string userPath =
        std::u16string(platform::kernel::kCurrentUserSid) + u"\\Software\\Q";
    EXPECT_EQ(K().Registry().QueryValue(RegistryRoot::Users, userPath, u"Persist", &value),
              STATUS_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "closing a root does nothing";
}

TEST_F(RegistryTest, FaultsOfTheKernelRoutinesReachWin32Callers) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, kTestKey);
    SetDword(key, u"Rate", 48000);
    platform::kernel::ScopedFault fault({platform::kernel::FaultSite::RegistryQuery, "Rate"});
    DWORD value = 0, size = 4;
    EXPECT_EQ(
        RegQueryValueExW(key, u"Rate", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_NO_SYSTEM_RESOURCES);
    RegCloseKey(key);
}

// The driver writes with the kernel routines and reads what user mode wrote, and both survive
// a restart through the machine's registry file.
HANDLE KernelOpen(const std::u16string& name, ACCESS_MASK access) {
    UNICODE_STRING us{USHORT(name.size() * 2), USHORT(name.size() * 2),
                      const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateKey(&handle, access, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr),
              STATUS_SUCCESS);
    return handle;
}

void KernelSetDword(HANDLE key, std::u16string name, DWORD value) {
    UNICODE_STRING us{USHORT(name.size() * 2), USHORT(name.size() * 2), name.data()};
    EXPECT_EQ(ZwSetValueKey(key, &us, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
}

DWORD KernelQueryDword(HANDLE key, std::u16string name) {
    UNICODE_STRING us{USHORT(name.size() * 2), USHORT(name.size() * 2), name.data()};
    alignas(8) BYTE buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
    ULONG length = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &us, KeyValuePartialInformation, buffer, sizeof buffer, &length),
              STATUS_SUCCESS);
    DWORD value = 0;
    std::memcpy(&value, reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data, 4);
    return value;
}

DWORD UserQueryDword(const WCHAR* path, const WCHAR* name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    RegCloseKey(key);
    return value;
}

constexpr WCHAR kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\qxtest";
const std::u16string kServiceKernelName =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\qxtest";

TEST(RegistrySharedTest, KernelAndUserModeSeeOneRegistryThatSurvivesARestart) {
    platform::kernel::tests::TestFolder folder;
    {
        Scheduler scheduler{ClockMode::Virtual};
        Kernel kernel{scheduler, {1, folder.Path()}};
        // The kernel side creates the key chain one level at a time, as ZwCreateKey does.
        for (const char16_t* level :
             {u"\\Registry\\Machine\\SYSTEM", u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet",
              u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services"})
            ZwClose(KernelOpen(level, KEY_ALL_ACCESS));
        HANDLE driverKey = KernelOpen(kServiceKernelName, KEY_ALL_ACCESS);
        KernelSetDword(driverKey, u"StrmBufSize", 512);
        EXPECT_EQ(UserQueryDword(kServiceKey, u"strmbufsize"), 512u) << "kernel -> user";

        HKEY userKey = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_SET_VALUE, &userKey),
                  ERROR_SUCCESS);
        const DWORD rate = 96000;
        ASSERT_EQ(RegSetValueExW(userKey, u"CurrentSampleRate", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&rate), sizeof rate),
                  ERROR_SUCCESS);
        RegCloseKey(userKey);
        EXPECT_EQ(KernelQueryDword(driverKey, u"CurrentSampleRate"), 96000u) << "user -> kernel";
        ZwClose(driverKey);
        ASSERT_EQ(kernel.Registry().Save(), STATUS_SUCCESS); // the machine saves at shutdown
    }
    {
        Scheduler scheduler{ClockMode::Virtual};
        Kernel kernel{scheduler, {1, folder.Path()}}; // loads registry.reg
        EXPECT_EQ(UserQueryDword(kServiceKey, u"StrmBufSize"), 512u);
        HANDLE driverKey = KernelOpen(kServiceKernelName, KEY_READ);
        EXPECT_EQ(KernelQueryDword(driverKey, u"CurrentSampleRate"), 96000u);
        ZwClose(driverKey);
    }
}

} // namespace
