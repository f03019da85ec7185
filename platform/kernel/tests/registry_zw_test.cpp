#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include "platform/kernel/faults.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/registry_zw.h"

namespace {

using namespace platform::kernel;
using KeyRef = RegistryStore::KeyRef;

// A counted string over a std::u16string that outlives it.
UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

class ZwRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentRegistry(&store);
        handlesBefore = KernelHandles().Count();
    }
    void TearDown() override {
        DisarmAllFaults();
        SetCurrentRegistry(nullptr);
        EXPECT_EQ(KernelHandles().Count(), handlesBefore) << "a handle was left open";
    }

    NTSTATUS Open(const std::u16string& name, HANDLE* h, ACCESS_MASK access = KEY_READ,
                  HANDLE root = nullptr) {
        UNICODE_STRING us = Counted(name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        return ZwOpenKey(h, access, &oa);
    }

    NTSTATUS Create(const std::u16string& name, HANDLE* h, ULONG* disposition = nullptr,
                    ACCESS_MASK access = KEY_ALL_ACCESS, HANDLE root = nullptr,
                    ULONG options = REG_OPTION_NON_VOLATILE) {
        UNICODE_STRING us = Counted(name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        return ZwCreateKey(h, access, &oa, 0, nullptr, options, disposition);
    }

    NTSTATUS SetDword(HANDLE h, const std::u16string& name, ULONG value) {
        UNICODE_STRING us = Counted(name);
        return ZwSetValueKey(h, &us, 0, REG_DWORD, &value, sizeof value);
    }

    RegistryStore store;
    std::size_t handlesBefore = 0;
};

TEST_F(ZwRegistry, CreateReportsDispositionAndNeedsTheParent) {
    HANDLE h = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\SYSTEM", &h, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"\\REGISTRY\\MACHINE\\system", &h, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    h = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(Create(u"\\Registry\\Machine\\SYSTEM\\A\\B", &h, &disposition),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(h, nullptr); // a failed open leaves no handle
}

struct NameCase {
    const char* label;
    std::u16string name;
    NTSTATUS status;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class ZwRegistryNames : public ZwRegistry, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZwRegistryNames, MapOntoTheStore) {
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Quintara", u"V", 1),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::CurrentUser, u"Software\\Quintara", u"V", 1),
              STATUS_SUCCESS);
    HANDLE h = nullptr;
    EXPECT_EQ(Open(GetParam().name, &h), GetParam().status);
    if (NT_SUCCESS(GetParam().status)) {
        EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZwRegistryNames,
    ::testing::Values(
        NameCase{"machine", u"\\Registry\\Machine\\SOFTWARE\\Quintara", STATUS_SUCCESS},
        NameCase{"machine_case", u"\\registry\\machine\\software\\QUINTARA", STATUS_SUCCESS},
        NameCase{"machine_root", u"\\Registry\\Machine", STATUS_SUCCESS},
        NameCase{"user",
                 std::u16string(u"\\Registry\\User\\") + kCurrentUserSid + u"\\Software\\Quintara",
                 STATUS_SUCCESS},
        NameCase{"missing", u"\\Registry\\Machine\\SOFTWARE\\Nothing",
                 STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"other_hive", u"\\Registry\\Other\\X", STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"not_registry", u"\\Device\\X", STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"relative_without_root", u"SOFTWARE", STATUS_OBJECT_PATH_SYNTAX_BAD},
        NameCase{"trailing_separator", u"\\Registry\\Machine\\", STATUS_OBJECT_NAME_INVALID},
        NameCase{"double_separator", u"\\Registry\\Machine\\SOFTWARE\\\\Quintara",
                 STATUS_OBJECT_NAME_INVALID}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST_F(ZwRegistry, MalformedArgumentsAreRefused) {
    HANDLE h = nullptr;
    UNICODE_STRING odd{3, 4, const_cast<PWSTR>(u"ab")};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &odd, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_OBJECT_NAME_INVALID);
    oa.Length = 0;
    EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwOpenKey(&h, KEY_READ, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(ZwRegistry, RelativeOpensUseTheRootHandle) {
    HANDLE services = nullptr, params = nullptr, settings = nullptr, h = nullptr;
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SYSTEM\\Services\\qx\\Parameters",
                             u"EnableDefaultInterface", 0),
              STATUS_SUCCESS);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SYSTEM\\Services\\qx", &services,
                   KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY),
              STATUS_SUCCESS);
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"Parameters", &params, &disposition, KEY_READ | KEY_SET_VALUE, services),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(Create(u"Settings", &settings, &disposition, KEY_READ | KEY_SET_VALUE, params),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetDword(settings, u"StrmBufSize", 3), STATUS_SUCCESS);
    RegistryValue v;
    EXPECT_EQ(store.QueryValue(RegistryRoot::LocalMachine,
                               u"system\\services\\QX\\parameters\\settings", u"strmbufsize", &v),
              STATUS_SUCCESS);
    ASSERT_EQ(Open(u"Parameters\\Settings", &h, KEY_READ, services), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    ASSERT_EQ(Open(u"", &h, KEY_READ, services), STATUS_SUCCESS); // the root itself
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(Open(u"\\Parameters", &h, KEY_READ, services), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(u"Parameters", &h, KEY_READ, reinterpret_cast<HANDLE>(0x1234)),
              STATUS_INVALID_HANDLE);

    // The key name as the kernel reports it.
    BYTE buffer[256];
    ULONG length = 0;
    ASSERT_EQ(ZwQueryKey(settings, KeyNameInformation, buffer, sizeof buffer, &length),
              STATUS_SUCCESS);
    const auto* name = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(name->Name, name->NameLength / 2),
              u"\\REGISTRY\\MACHINE\\SYSTEM\\Services\\qx\\Parameters\\Settings");
    for (HANDLE x : {services, params, settings})
        EXPECT_EQ(ZwClose(x), STATUS_SUCCESS);
}

struct PartialCase {
    ULONG length;
    NTSTATUS status;
    bool fixedWritten;
    bool dataWritten;
};

void PrintTo(const PartialCase& c, std::ostream* os) {
    *os << "length " << c.length;
}

class ZwPartialRead : public ZwRegistry, public ::testing::WithParamInterface<PartialCase> {};

// A 16-byte REG_BINARY read as KeyValuePartialInformation: the fixed part is 12 bytes.
TEST_P(ZwPartialRead, ReportsTheFullSizeWhateverTheBuffer) {
    const BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, u"SOFTWARE\\P",
                             u"PreferredStreamingDevice", REG_BINARY, data, sizeof data),
              STATUS_SUCCESS);
    HANDLE h = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\P", &h), STATUS_SUCCESS);
    std::vector<BYTE> buffer(64, 0xCC);
    ULONG result = 0;
    const std::u16string name = u"preferredstreamingdevice";
    UNICODE_STRING us = Counted(name);
    const auto& c = GetParam();
    EXPECT_EQ(ZwQueryValueKey(h, &us, KeyValuePartialInformation,
                              c.length ? buffer.data() : nullptr, c.length, &result),
              c.status);
    EXPECT_EQ(result, 12u + 16u);
    const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    if (c.fixedWritten) {
        EXPECT_EQ(info->Type, ULONG(REG_BINARY));
        EXPECT_EQ(info->DataLength, 16u);
    } else {
        EXPECT_EQ(buffer[4], 0xCC);
    }
    if (c.dataWritten)
        EXPECT_EQ(0, std::memcmp(info->Data, data, sizeof data));
    else
        EXPECT_EQ(buffer[12], 0xCC);
    EXPECT_EQ(buffer[c.length < 64 ? c.length : 63], c.length < 64 ? 0xCC : buffer[63]);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ZwPartialRead,
                         ::testing::Values(PartialCase{0, STATUS_BUFFER_TOO_SMALL, false, false},
                                           PartialCase{11, STATUS_BUFFER_TOO_SMALL, false, false},
                                           PartialCase{12, STATUS_BUFFER_OVERFLOW, true, false},
                                           PartialCase{27, STATUS_BUFFER_OVERFLOW, true, false},
                                           PartialCase{28, STATUS_SUCCESS, true, true},
                                           PartialCase{64, STATUS_SUCCESS, true, true}));

TEST_F(ZwRegistry, FullAndBasicRecordsAndMissingValues) {
    ASSERT_EQ(store.SetString(RegistryRoot::LocalMachine, u"SOFTWARE\\F", u"Abc", u"xyz"),
              STATUS_SUCCESS);
    HANDLE h = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\F", &h), STATUS_SUCCESS);
    alignas(8) BYTE buffer[128];
    ULONG result = 0;
    const std::u16string name = u"ABC";
    UNICODE_STRING us = Counted(name);
    ASSERT_EQ(ZwQueryValueKey(h, &us, KeyValueFullInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    const auto* full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(full->Type, ULONG(REG_SZ));
    EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"Abc"); // stored case
    EXPECT_EQ(full->DataOffset, 28u); // 20 + 6 name bytes, rounded up to 4
    EXPECT_EQ(full->DataLength, 8u);
    EXPECT_EQ(result, 36u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer + full->DataOffset), 3),
              u"xyz");

    ASSERT_EQ(ZwQueryValueKey(h, &us, KeyValueBasicInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    EXPECT_EQ(result, 12u + 6u);
    ASSERT_EQ(ZwQueryValueKey(h, &us, KeyValueFullInformation, buffer, 25, &result),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(result, 36u);

    const std::u16string missing = u"Missing";
    UNICODE_STRING ms = Counted(missing);
    EXPECT_EQ(ZwQueryValueKey(h, &ms, KeyValuePartialInformation, buffer, sizeof buffer, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwQueryValueKey(h, &us, KeyValuePartialInformation, buffer, sizeof buffer, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(
        ZwQueryValueKey(h, &us, KEY_VALUE_INFORMATION_CLASS(99), buffer, sizeof buffer, &result),
        STATUS_INVALID_PARAMETER);
    // A null value name is the default value.
    EXPECT_EQ(
        ZwQueryValueKey(h, nullptr, KeyValuePartialInformation, buffer, sizeof buffer, &result),
        STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(ZwRegistry, EnumerationInStoreOrderUntilNoMoreEntries) {
    for (const char16_t* k : {u"SOFTWARE\\E\\b", u"SOFTWARE\\E\\A"})
        ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, k, u"x", 1), STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\E", u"Second", 2),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\E", u"First", 1),
              STATUS_SUCCESS);
    HANDLE h = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\E", &h), STATUS_SUCCESS);
    alignas(8) BYTE buffer[128];
    ULONG result = 0;
    std::vector<std::u16string> keys, values;
    for (ULONG i = 0;; ++i) {
        const NTSTATUS s =
            ZwEnumerateKey(h, i, KeyBasicInformation, buffer, sizeof buffer, &result);
        if (s == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(s, STATUS_SUCCESS);
        const auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        keys.emplace_back(info->Name, info->NameLength / 2);
    }
    for (ULONG i = 0;; ++i) {
        const NTSTATUS s =
            ZwEnumerateValueKey(h, i, KeyValueBasicInformation, buffer, sizeof buffer, &result);
        if (s == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(s, STATUS_SUCCESS);
        const auto* info = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer);
        values.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Second", u"First"}));

    ASSERT_EQ(ZwQueryKey(h, KeyFullInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    const auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(full->SubKeys, 2u);
    EXPECT_EQ(full->Values, 2u);
    EXPECT_EQ(full->MaxValueNameLen, 12u);
    EXPECT_EQ(full->MaxValueDataLen, 4u);
    EXPECT_EQ(ZwEnumerateKey(h, 0, KeyBasicInformation, buffer, 15, &result),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, 18u);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(ZwRegistry, AccessGrantedAtOpenIsEnforced) {
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Acc\\Sub", u"V", 1),
              STATUS_SUCCESS);
    HANDLE readOnly = nullptr, writeOnly = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\Acc", &readOnly, KEY_READ), STATUS_SUCCESS);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\Acc", &writeOnly, KEY_SET_VALUE),
              STATUS_SUCCESS);
    EXPECT_EQ(SetDword(readOnly, u"V", 2), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writeOnly, u"V", 2), STATUS_SUCCESS);
    const std::u16string name = u"V";
    UNICODE_STRING us = Counted(name);
    BYTE buffer[32];
    ULONG result;
    EXPECT_EQ(
        ZwQueryValueKey(writeOnly, &us, KeyValuePartialInformation, buffer, sizeof buffer, &result),
        STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwEnumerateKey(writeOnly, 0, KeyBasicInformation, buffer, sizeof buffer, &result),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteValueKey(readOnly, &us), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(readOnly), STATUS_ACCESS_DENIED);
    HANDLE generic = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\Acc", &generic, GENERIC_WRITE), STATUS_SUCCESS);
    EXPECT_EQ(SetDword(generic, u"W", 2), STATUS_SUCCESS);
    for (HANDLE x : {readOnly, writeOnly, generic})
        EXPECT_EQ(ZwClose(x), STATUS_SUCCESS);
}

TEST_F(ZwRegistry, DeleteRules) {
    HANDLE parent = nullptr, child = nullptr;
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\D\\Child", u"V", 1),
              STATUS_SUCCESS);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\D", &parent, KEY_ALL_ACCESS), STATUS_SUCCESS);
    ASSERT_EQ(Open(u"Child", &child, KEY_ALL_ACCESS, parent), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);
    const std::u16string name = u"v";
    UNICODE_STRING us = Counted(name);
    EXPECT_EQ(ZwDeleteValueKey(child, &us), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(child, &us), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    EXPECT_EQ(SetDword(child, u"V", 1), STATUS_KEY_DELETED); // the handle stays open
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);
    HANDLE h = nullptr;
    EXPECT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\D", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    HANDLE root = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine", &root, KEY_ALL_ACCESS), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(root), STATUS_CANNOT_DELETE);
    for (HANDLE x : {parent, child, root})
        EXPECT_EQ(ZwClose(x), STATUS_SUCCESS);
}

struct FaultCase {
    const char* label;
    FaultSite site;
    std::string key;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

class ZwRegistryFaults : public ZwRegistry, public ::testing::WithParamInterface<FaultCase> {};

// Each registry operation fails once on demand for the chosen name, and works again after.
TEST_P(ZwRegistryFaults, FailOnceForTheChosenName) {
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Flt", u"BootCounter", 1),
              STATUS_SUCCESS);
    KeyRef sub;
    ASSERT_EQ(store.CreateKey(store.Root(RegistryRoot::LocalMachine), u"SOFTWARE\\Flt\\Sub", false,
                              false, &sub),
              STATUS_SUCCESS);
    HANDLE key = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\Flt", &key, KEY_ALL_ACCESS), STATUS_SUCCESS);
    const std::u16string value = u"BootCounter";
    UNICODE_STRING us = Counted(value);
    BYTE buffer[32];
    ULONG result;
    auto operation = [&]() -> NTSTATUS {
        HANDLE h = nullptr;
        NTSTATUS s = STATUS_SUCCESS;
        switch (GetParam().site) {
        case FaultSite::RegistryOpen:
            s = Open(u"\\Registry\\Machine\\SOFTWARE\\Flt\\Sub", &h);
            break;
        case FaultSite::RegistryCreate:
            s = Create(u"Sub", &h, nullptr, KEY_ALL_ACCESS, key);
            break;
        case FaultSite::RegistryQuery:
            s = ZwQueryValueKey(key, &us, KeyValuePartialInformation, buffer, sizeof buffer,
                                &result);
            break;
        case FaultSite::RegistrySet:
            s = SetDword(key, value, 2);
            break;
        case FaultSite::RegistryDelete:
            s = SetDword(key, value, 2);
            if (NT_SUCCESS(s))
                s = ZwDeleteValueKey(key, &us);
            break;
        default:
            break;
        }
        if (h != nullptr)
            ZwClose(h);
        return s;
    };
    {
        ScopedFault other({GetParam().site, "SomethingElse", 0, 0});
        EXPECT_EQ(operation(), STATUS_SUCCESS);
    }
    ScopedFault fault({GetParam().site, GetParam().key, 0, 1});
    EXPECT_EQ(operation(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(fault.Produced(), 1u);
    EXPECT_EQ(operation(), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ZwRegistryFaults,
    ::testing::Values(FaultCase{"open", FaultSite::RegistryOpen,
                                "\\Registry\\Machine\\SOFTWARE\\Flt\\Sub"},
                      FaultCase{"create", FaultSite::RegistryCreate, "Sub"},
                      FaultCase{"query", FaultSite::RegistryQuery, "BootCounter"},
                      FaultCase{"set", FaultSite::RegistrySet, "BootCounter"},
                      FaultCase{"delete", FaultSite::RegistryDelete, "BootCounter"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

TEST_F(ZwRegistry, FlushWritesTheRegistryFile) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("qx-zwflush-" + std::to_string(::getpid()) + ".reg");
    store.SetFile(file);
    HANDLE h = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\SOFTWARE", &h), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(h, u"Flushed", 1), STATUS_SUCCESS);
    ASSERT_EQ(ZwFlushKey(h), STATUS_SUCCESS);
    RegistryStore reread;
    EXPECT_EQ(reread.LoadFile(file).status, STATUS_SUCCESS);
    RegistryValue v;
    EXPECT_EQ(reread.QueryValue(RegistryRoot::LocalMachine, u"SOFTWARE", u"Flushed", &v),
              STATUS_SUCCESS);
    std::filesystem::remove(file);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

using ZwRegistryDeathTest = ZwRegistry;

TEST_F(ZwRegistryDeathTest, AbovePassiveLevelIsAVerifierStop) {
    EXPECT_DEATH(
        {
            SetCurrentIrql(DISPATCH_LEVEL);
            HANDLE h;
            Open(u"\\Registry\\Machine", &h);
        },
        "VERIFIER STOP: IrqlZwPassive.*\n.*ZwOpenKey called at IRQL 2");
}

TEST_F(ZwRegistryDeathTest, ClosingAHandleTwiceIsAVerifierStop) {
    EXPECT_DEATH(
        {
            HANDLE h = nullptr;
            Open(u"\\Registry\\Machine", &h);
            ZwClose(h);
            ZwClose(h);
        },
        "VERIFIER STOP: INVALID_KERNEL_HANDLE");
}

} // namespace
