#include "platform/kernel/registry_zw.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/kernel/faults.h"

namespace platform::kernel {
namespace {

class KeyObject : public HandleObject {
public:
    KeyObject(RegistryStore& store, RegistryStore::KeyRef key)
        : store(store), key(std::move(key)) {}
    const char* TypeName() const override { return "Key"; }

    RegistryStore& store;
    RegistryStore::KeyRef key;
};

ACCESS_MASK MapKeyAccess(ACCESS_MASK desired) {
    ACCESS_MASK granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                                      MAXIMUM_ALLOWED | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (desired & GENERIC_READ)
        granted |= KEY_READ;
    if (desired & GENERIC_WRITE)
        granted |= KEY_WRITE;
    if (desired & GENERIC_EXECUTE)
        granted |= KEY_EXECUTE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        granted |= KEY_ALL_ACCESS;
    return granted;
}

// The key behind a handle, if the handle grants `needed`.
NTSTATUS ReferenceKey(HANDLE handle, ACCESS_MASK needed, std::shared_ptr<KeyObject>* key) {
    ACCESS_MASK granted = 0;
    const NTSTATUS status = ReferenceHandle(handle, key, &granted);
    if (!NT_SUCCESS(status))
        return status;
    return (granted & needed) == needed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// Where an OBJECT_ATTRIBUTES name leads: a base key and a path below it.
struct KeyName {
    RegistryStore* store = nullptr;
    RegistryStore::KeyRef base;
    std::u16string_view path;
    std::string given; // the name as given, for fault keys
};

NTSTATUS ResolveKeyName(const OBJECT_ATTRIBUTES* attributes, KeyName* out) {
    if (attributes == nullptr || attributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(attributes->ObjectName, &chars, &count))
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string_view name(chars, count);
    out->given = base::ToUtf8(name);
    if (attributes->RootDirectory != nullptr) {
        std::shared_ptr<KeyObject> root;
        const NTSTATUS status = ReferenceKey(attributes->RootDirectory, 0, &root);
        if (!NT_SUCCESS(status))
            return status;
        if (!name.empty() && name[0] == u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        out->store = &root->store;
        out->base = root->key;
        out->path = name;
        return STATUS_SUCCESS;
    }
    if (name.empty() || name[0] != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // "\Registry\Machine[\path]" or "\Registry\User[\path]".
    static constexpr std::u16string_view kRegistry = u"\\REGISTRY\\";
    if (name.size() < kRegistry.size() ||
        !base::EqualNoCase(name.substr(0, kRegistry.size()), kRegistry))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    name.remove_prefix(kRegistry.size());
    const std::size_t slash = name.find(u'\\');
    const std::u16string_view hive = name.substr(0, slash);
    RegistryStore& store = CurrentRegistry();
    if (base::EqualNoCase(hive, u"MACHINE"))
        out->base = store.Root(RegistryRoot::LocalMachine);
    else if (base::EqualNoCase(hive, u"USER"))
        out->base = store.Root(RegistryRoot::Users);
    else
        return STATUS_OBJECT_NAME_NOT_FOUND;
    out->store = &store;
    if (slash == std::u16string_view::npos)
        out->path = {};
    else if (slash + 1 == name.size())
        return STATUS_OBJECT_NAME_INVALID;
    else
        out->path = name.substr(slash + 1);
    return STATUS_SUCCESS;
}

bool ValueNameView(PUNICODE_STRING name, std::u16string_view* out) {
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(name, &chars, &count))
        return false;
    *out = std::u16string_view(chars, count);
    return true;
}

// An information record being built: the complete bytes and the size of its fixed part.
class Record {
public:
    explicit Record(std::size_t fixedSize) : fixed_(fixedSize) {}

    void Ulong(ULONG v) { Bytes(&v, sizeof v); }
    void Time(LONGLONG t) { Bytes(&t, sizeof t); }
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void Text(std::u16string_view s) { Bytes(s.data(), s.size() * sizeof(WCHAR)); }
    void Align(std::size_t to) {
        while (bytes_.size() % to != 0)
            bytes_.push_back(0);
    }
    std::size_t Size() const { return bytes_.size(); }

    NTSTATUS CopyOut(PVOID buffer, ULONG length, PULONG resultLength) const {
        if (bytes_.size() > 0xFFFFFFFFu)
            return STATUS_INSUFFICIENT_RESOURCES;
        *resultLength = static_cast<ULONG>(bytes_.size());
        if (length < fixed_)
            return STATUS_BUFFER_TOO_SMALL;
        if (length < bytes_.size()) {
            std::memcpy(buffer, bytes_.data(), fixed_);
            return STATUS_BUFFER_OVERFLOW;
        }
        std::memcpy(buffer, bytes_.data(), bytes_.size());
        return STATUS_SUCCESS;
    }

private:
    std::size_t fixed_;
    std::vector<BYTE> bytes_;
};

ULONG Bytes(std::size_t chars) {
    return static_cast<ULONG>(chars * sizeof(WCHAR));
}

NTSTATUS ValueRecord(KEY_VALUE_INFORMATION_CLASS cls, const RegistryValue& v, Record* out) {
    const auto dataLength = static_cast<ULONG>(v.data.size());
    switch (cls) {
    case KeyValueBasicInformation:
        *out = Record(offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
        out->Ulong(0);
        out->Ulong(v.type);
        out->Ulong(Bytes(v.name.size()));
        out->Text(v.name);
        return STATUS_SUCCESS;
    case KeyValueFullInformation: {
        *out = Record(offsetof(KEY_VALUE_FULL_INFORMATION, Name));
        const std::size_t nameEnd =
            offsetof(KEY_VALUE_FULL_INFORMATION, Name) + Bytes(v.name.size());
        const auto dataOffset = static_cast<ULONG>((nameEnd + 3) & ~std::size_t(3));
        out->Ulong(0);
        out->Ulong(v.type);
        out->Ulong(dataOffset);
        out->Ulong(dataLength);
        out->Ulong(Bytes(v.name.size()));
        out->Text(v.name);
        out->Align(4);
        out->Bytes(v.data.data(), v.data.size());
        return STATUS_SUCCESS;
    }
    case KeyValuePartialInformation:
        *out = Record(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        out->Ulong(0);
        out->Ulong(v.type);
        out->Ulong(dataLength);
        out->Bytes(v.data.data(), v.data.size());
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

constexpr ULONG kNoClass = 0xFFFFFFFF;

NTSTATUS KeyRecord(KEY_INFORMATION_CLASS cls, const RegistryKeyInfo& info,
                   std::u16string_view nativePath, Record* out) {
    switch (cls) {
    case KeyBasicInformation:
    case KeyNodeInformation:
    case KeyFullInformation:
        *out = Record(cls == KeyBasicInformation  ? offsetof(KEY_BASIC_INFORMATION, Name)
                      : cls == KeyNodeInformation ? offsetof(KEY_NODE_INFORMATION, Name)
                                                  : offsetof(KEY_FULL_INFORMATION, Class));
        out->Time(info.lastWriteTime);
        out->Ulong(0); // title index
        if (cls != KeyBasicInformation) {
            out->Ulong(kNoClass);
            out->Ulong(0); // class length
        }
        if (cls == KeyFullInformation) {
            out->Ulong(info.subkeys);
            out->Ulong(Bytes(info.maxSubkeyNameChars));
            out->Ulong(0); // longest class
            out->Ulong(info.values);
            out->Ulong(Bytes(info.maxValueNameChars));
            out->Ulong(info.maxValueDataBytes);
        } else {
            out->Ulong(Bytes(info.name.size()));
            out->Text(info.name);
        }
        return STATUS_SUCCESS;
    case KeyNameInformation:
        if (nativePath.empty())
            return STATUS_INVALID_PARAMETER; // not offered by ZwEnumerateKey
        *out = Record(offsetof(KEY_NAME_INFORMATION, Name));
        out->Ulong(Bytes(nativePath.size()));
        out->Text(nativePath);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

bool CheckOutput(PVOID buffer, ULONG length, PULONG resultLength) {
    return resultLength != nullptr && (buffer != nullptr || length == 0);
}

NTSTATUS OpenOrCreate(const char* routine, PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                      POBJECT_ATTRIBUTES attributes, bool create, ULONG createOptions,
                      PULONG disposition) {
    RequirePassiveLevel(routine);
    if (keyHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *keyHandle = nullptr;
    KeyName name;
    NTSTATUS status = ResolveKeyName(attributes, &name);
    if (!NT_SUCCESS(status))
        return status;
    if (ShouldFail(create ? FaultSite::RegistryCreate : FaultSite::RegistryOpen, name.given))
        return STATUS_INSUFFICIENT_RESOURCES;
    RegistryStore::KeyRef key;
    bool created = false;
    status = create ? name.store->CreateKey(name.base, name.path,
                                            (createOptions & REG_OPTION_VOLATILE) != 0, false, &key,
                                            &created)
                    : name.store->OpenKey(name.base, name.path, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return OpenKeyHandle(*name.store, key, desiredAccess, keyHandle);
}

} // namespace

NTSTATUS OpenKeyHandle(RegistryStore& store, const RegistryStore::KeyRef& key,
                       ACCESS_MASK desiredAccess, PHANDLE handle) {
    *handle = KernelHandles().Insert(std::make_shared<KeyObject>(store, key),
                                     MapKeyAccess(desiredAccess));
    return STATUS_SUCCESS;
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenOrCreate("ZwOpenKey", KeyHandle, DesiredAccess, ObjectAttributes, false, 0, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex, PUNICODE_STRING Class,
                     ULONG CreateOptions, PULONG Disposition) {
    return OpenOrCreate("ZwCreateKey", KeyHandle, DesiredAccess, ObjectAttributes, true,
                        CreateOptions, Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    RequirePassiveLevel("ZwQueryValueKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    std::u16string_view name;
    if (!ValueNameView(ValueName, &name) || !CheckOutput(KeyValueInformation, Length, ResultLength))
        return STATUS_INVALID_PARAMETER;
    if (ShouldFail(FaultSite::RegistryQuery, platform::base::ToUtf8(name)))
        return STATUS_INSUFFICIENT_RESOURCES;
    RegistryValue value;
    status = key->store.QueryValue(key->key, name, &value);
    if (!NT_SUCCESS(status))
        return status;
    Record record(0);
    status = ValueRecord(KeyValueInformationClass, value, &record);
    return NT_SUCCESS(status) ? record.CopyOut(KeyValueInformation, Length, ResultLength) : status;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize) {
    RequirePassiveLevel("ZwSetValueKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    std::u16string_view name;
    if (!ValueNameView(ValueName, &name) || (Data == nullptr && DataSize != 0))
        return STATUS_INVALID_PARAMETER;
    if (ShouldFail(FaultSite::RegistrySet, platform::base::ToUtf8(name)))
        return STATUS_INSUFFICIENT_RESOURCES;
    return key->store.SetValue(key->key, name, Type, Data, DataSize);
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    RequirePassiveLevel("ZwDeleteValueKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    std::u16string_view name;
    if (!ValueNameView(ValueName, &name))
        return STATUS_INVALID_PARAMETER;
    if (ShouldFail(FaultSite::RegistryDelete, platform::base::ToUtf8(name)))
        return STATUS_INSUFFICIENT_RESOURCES;
    return key->store.DeleteValue(key->key, name);
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
    RequirePassiveLevel("ZwDeleteKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, DELETE, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (ShouldFail(FaultSite::RegistryDelete,
                   platform::base::ToUtf8(key->store.NativePath(key->key))))
        return STATUS_INSUFFICIENT_RESOURCES;
    return key->store.DeleteKey(key->key);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassiveLevel("ZwEnumerateKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, KEY_ENUMERATE_SUB_KEYS, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (!CheckOutput(KeyInformation, Length, ResultLength))
        return STATUS_INVALID_PARAMETER;
    std::u16string name;
    status = key->store.EnumerateSubkey(key->key, Index, &name);
    RegistryStore::KeyRef subkey;
    if (NT_SUCCESS(status))
        status = key->store.OpenKey(key->key, name, &subkey);
    RegistryKeyInfo info;
    if (NT_SUCCESS(status))
        status = key->store.QueryKey(subkey, &info);
    Record record(0);
    if (NT_SUCCESS(status))
        status = KeyRecord(KeyInformationClass, info, {}, &record);
    return NT_SUCCESS(status) ? record.CopyOut(KeyInformation, Length, ResultLength) : status;
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    RequirePassiveLevel("ZwEnumerateValueKey");
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = ReferenceKey(KeyHandle, KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (!CheckOutput(KeyValueInformation, Length, ResultLength))
        return STATUS_INVALID_PARAMETER;
    RegistryValue value;
    status = key->store.EnumerateValue(key->key, Index, &value);
    Record record(0);
    if (NT_SUCCESS(status))
        status = ValueRecord(KeyValueInformationClass, value, &record);
    return NT_SUCCESS(status) ? record.CopyOut(KeyValueInformation, Length, ResultLength) : status;
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassiveLevel("ZwQueryKey");
    std::shared_ptr<KeyObject> key;
    const ACCESS_MASK needed = KeyInformationClass == KeyNameInformation ? 0 : KEY_QUERY_VALUE;
    NTSTATUS status = ReferenceKey(KeyHandle, needed, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (!CheckOutput(KeyInformation, Length, ResultLength))
        return STATUS_INVALID_PARAMETER;
    RegistryKeyInfo info;
    status = key->store.QueryKey(key->key, &info);
    Record record(0);
    if (NT_SUCCESS(status))
        status = KeyRecord(KeyInformationClass, info, key->store.NativePath(key->key), &record);
    return NT_SUCCESS(status) ? record.CopyOut(KeyInformation, Length, ResultLength) : status;
}

NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    RequirePassiveLevel("ZwFlushKey");
    std::shared_ptr<KeyObject> key;
    const NTSTATUS status = ReferenceKey(KeyHandle, 0, &key);
    return NT_SUCCESS(status) ? key->store.Flush() : status;
}
