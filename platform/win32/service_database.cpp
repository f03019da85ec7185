/*
 * Translates between ServiceConfig and the values of a service's registry key, fetching the
 * current store on each use and keeping no state here. Reads open the key by name and then pick
 * out typed values, while most writes address it by path under the local machine root. Deletion
 * takes two steps: a flag that ReadService reports, then removal of the whole key. No lock is held
 * across these steps, so callers that check and then write must serialize themselves.
 */
#include "platform/win32/service_database.h"

#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/kernel/registry_store.h"
#include "platform/win32/registry_text.h"
#include "platform/win32/winsvc.h"

namespace platform::win32 {
namespace {

using kernel::CurrentRegistry;
using kernel::RegistryRoot;
using kernel::RegistryStore;
using kernel::RegistryValue;

// Gives SYSTEM\CurrentControlSet\Services\Foo for "Foo". The name is joined unchecked, so a
// backslash in it would address a deeper key.
std::u16string KeyPath(std::u16string_view name) {
    return std::u16string(kServicesKey) + u"\\" + std::u16string(name);
}

// A value of another type or size counts as absent, which lets callers pick the fallback with
// value_or.
std::optional<DWORD> Dword(const RegistryStore::KeyRef& key, std::u16string_view name) {
    RegistryValue value;
    if (!NT_SUCCESS(CurrentRegistry().QueryValue(key, name, &value)) || value.type != REG_DWORD ||
        value.data.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD result = 0;
    std::memcpy(&result, value.data.data(), sizeof(result));
    return result;
}

// Null stands for an unusable name as well as a key that won't open. Without the check, "A\B"
// would reach a subkey of service A.
RegistryStore::KeyRef OpenKey(std::u16string_view name) {
    RegistryStore& store = CurrentRegistry();
    RegistryStore::KeyRef key;
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos ||
        !NT_SUCCESS(store.OpenKey(store.Root(RegistryRoot::LocalMachine), KeyPath(name), &key)))
        return nullptr;
    return key;
}

void SetString(std::u16string_view name, std::u16string_view value, std::u16string_view text,
               ULONG type = REG_SZ) {
    CurrentRegistry().SetString(RegistryRoot::LocalMachine, KeyPath(name), value, text, type);
}

} // namespace

std::optional<ServiceConfig> ReadService(std::u16string_view name) {
    const RegistryStore::KeyRef key = OpenKey(name);
    if (!key)
        return std::nullopt;
    // Only this value is required; a missing Start or ErrorControl falls back to demand start or
    // 1.
    const auto type = Dword(key, u"Type");
    if (!type)
        return std::nullopt;
    kernel::RegistryKeyInfo info;
    CurrentRegistry().QueryKey(key, &info);
    ServiceConfig config;
    // Whatever spelling the caller used, the entry carries the stored one.
    config.name = info.name;
    config.type = *type;
    config.start = Dword(key, u"Start").value_or(SERVICE_DEMAND_START);
    config.errorControl = Dword(key, u"ErrorControl").value_or(1);
    config.imagePath = RegistryString(key, u"ImagePath");
    config.displayName = RegistryString(key, u"DisplayName");
    config.group = RegistryString(key, u"Group");
    config.dependencies = RegistryStrings(key, u"DependOnService");
    config.account = RegistryString(key, u"ObjectName");
    config.description = RegistryString(key, u"Description");
    config.markedForDelete = Dword(key, u"DeleteFlag").value_or(0) != 0;
    return config;
}

// Description and DeleteFlag are left to their own functions. An empty group or dependency list
// writes nothing, so a value already stored under the key stays.
void WriteService(const ServiceConfig& config) {
    RegistryStore& store = CurrentRegistry();
    const std::u16string path = KeyPath(config.name);
    store.SetDword(RegistryRoot::LocalMachine, path, u"Type", config.type);
    store.SetDword(RegistryRoot::LocalMachine, path, u"Start", config.start);
    store.SetDword(RegistryRoot::LocalMachine, path, u"ErrorControl", config.errorControl);
    SetString(config.name, u"ImagePath", config.imagePath, REG_EXPAND_SZ);
    SetString(config.name, u"DisplayName", config.displayName);
    if (!config.group.empty())
        SetString(config.name, u"Group", config.group);
    if (!config.dependencies.empty()) {
        // Each string ends in a null and one more ends the list: "A" and "BC" become A, 0, B, C,
        // 0, 0, which is 6 units or 12 bytes.
        std::u16string multi;
        for (const auto& dependency : config.dependencies)
            multi += dependency + u'\0';
        multi += u'\0';
        store.SetValue(RegistryRoot::LocalMachine, path, u"DependOnService", REG_MULTI_SZ,
                       multi.data(), multi.size() * sizeof(WCHAR));
    }
    SetString(config.name, u"ObjectName", config.account);
}

// Scans the subkeys in order and returns the first match. Leaving out self keeps a service from
// clashing with its own names.
std::u16string ServiceWithDisplayName(std::u16string_view displayName, std::u16string_view self) {
    RegistryStore& store = CurrentRegistry();
    RegistryStore::KeyRef services;
    if (!NT_SUCCESS(store.OpenKey(store.Root(RegistryRoot::LocalMachine), kServicesKey, &services)))
        return {};
    std::u16string name;
    for (ULONG index = 0; NT_SUCCESS(store.EnumerateSubkey(services, index, &name)); ++index) {
        if (base::EqualNoCase(name, self))
            continue;
        const auto other = ReadService(name);
        if (other && (base::EqualNoCase(other->displayName, displayName) ||
                      base::EqualNoCase(other->name, displayName)))
            return other->name;
    }
    return {};
}

void SetServiceDescription(std::u16string_view name, const std::u16string* description) {
    // Opening the key first keeps a description from being written for a name that has no key.
    const RegistryStore::KeyRef key = OpenKey(name);
    if (!key || description == nullptr)
        return;
    if (description->empty())
        CurrentRegistry().DeleteValue(key, u"Description");
    else
        SetString(name, u"Description", *description);
}

// The other values stay, so ReadService still finds the entry and its name remains taken until
// RemoveService runs.
void MarkServiceDeleted(std::u16string_view name) {
    CurrentRegistry().SetDword(RegistryRoot::LocalMachine, KeyPath(name), u"DeleteFlag", 1);
}

void RemoveService(std::u16string_view name) {
    if (const RegistryStore::KeyRef key = OpenKey(name))
        CurrentRegistry().DeleteTree(key);
}

} // namespace platform::win32
