// Device interfaces and device registry keys.
#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp_internal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry_zw.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/rtl_string.h"

namespace platform::kernel {
namespace {

// "\??\ROOT#QXSAMPLE#0000#{class}" for instance "ROOT\QXSAMPLE\0000".
std::u16string LinkName(const std::u16string& instancePath, const GUID& interfaceClass,
                        std::u16string_view reference) {
    std::u16string link = u"\\??\\";
    for (char16_t c : instancePath)
        link += c == u'\\' ? u'#' : c;
    link += u"#";
    link += GuidText(interfaceClass);
    if (!reference.empty()) {
        link += u"\\";
        link += reference;
    }
    return link;
}

} // namespace

NTSTATUS PnpManager::RegisterInterface(PDEVICE_OBJECT pdo, const GUID& interfaceClass,
                                       std::u16string_view reference, std::u16string* link) {
    const std::u16string instancePath = InstancePathOf(pdo);
    if (instancePath.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    const std::u16string name = LinkName(instancePath, interfaceClass, reference);
    {
        std::lock_guard lock(mutex_);
        bool known = false;
        for (const auto& entry : interfaces_)
            known = known || base::EqualNoCase(entry->link, name);
        if (!known) {
            auto entry = std::make_unique<Interface>();
            entry->classGuid = interfaceClass;
            entry->link = name;
            entry->pdo = pdo;
            interfaces_.push_back(std::move(entry));
        }
    }
    // The installed interface, as the registry keeps it ("\??\X" is the key "##?#X").
    const std::u16string keyName = u"##?#" + LinkName(instancePath, interfaceClass, u"").substr(4);
    CurrentRegistry().SetString(RegistryRoot::LocalMachine,
                                u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" +
                                    GuidText(interfaceClass) + u"\\" + keyName,
                                u"DeviceInstance", instancePath);
    *link = name;
    return STATUS_SUCCESS;
}

NTSTATUS PnpManager::SetInterfaceState(std::u16string_view link, bool enable) {
    GUID interfaceClass{};
    std::u16string name;
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard lock(mutex_);
        Interface* found = nullptr;
        for (const auto& entry : interfaces_)
            if (base::EqualNoCase(entry->link, link))
                found = entry.get();
        if (found == nullptr)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (found->enabled == enable)
            return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
        found->enabled = enable;
        interfaceClass = found->classGuid;
        name = found->link;
        pdo = found->pdo;
    }
    ObjectNamespace* names = CurrentNamespace();
    if (enable) {
        const std::u16string target = names->NameOf(Objects().Find(pdo));
        if (target.empty() || !NT_SUCCESS(names->CreateLink(name, target))) {
            std::lock_guard lock(mutex_);
            for (const auto& entry : interfaces_)
                if (entry->link == name)
                    entry->enabled = false;
            return STATUS_INVALID_DEVICE_REQUEST;
        }
    } else {
        names->DeleteLink(name);
    }
    Publish(interfaceClass, name, enable);
    return STATUS_SUCCESS;
}

void PnpManager::DisableInterfaces(Node* node) {
    std::vector<std::u16string> enabled;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : interfaces_)
            if (entry->pdo == node->pdo && entry->enabled)
                enabled.push_back(entry->link);
    }
    for (const std::u16string& link : enabled)
        SetInterfaceState(link, false);
}

std::vector<std::u16string> PnpManager::EnabledInterfaces(const GUID& interfaceClass) const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> links;
    for (const auto& entry : interfaces_)
        if (entry->enabled && entry->classGuid == interfaceClass)
            links.push_back(entry->link);
    return links;
}

int PnpManager::SubscribeInterfaces(InterfaceCallback callback) {
    std::lock_guard lock(mutex_);
    subscribers_[nextToken_] = std::move(callback);
    return nextToken_++;
}

void PnpManager::Unsubscribe(int token) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(token);
}

void PnpManager::Publish(const GUID& interfaceClass, const std::u16string& link, bool arrival) {
    std::vector<InterfaceCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, callback] : subscribers_)
            callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks)
        callback(interfaceClass, link, arrival);
}

NTSTATUS PnpManager::OpenDeviceKey(PDEVICE_OBJECT pdo, ULONG keyType, ACCESS_MASK access,
                                   PHANDLE key) {
    const std::u16string keyPath = DeviceKeyPathOf(pdo);
    if (keyPath.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    if (keyType != PLUGPLAY_REGKEY_DEVICE)
        return STATUS_INVALID_PARAMETER;
    RegistryStore& store = CurrentRegistry();
    RegistryStore::KeyRef ref;
    const NTSTATUS status =
        store.CreateKey(store.Root(RegistryRoot::LocalMachine), keyPath, false, true, &ref);
    if (!NT_SUCCESS(status))
        return status;
    return OpenKeyHandle(store, ref, access, key);
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey) {
    RequirePassiveLevel("IoOpenDeviceRegistryKey");
    *DevInstRegKey = nullptr;
    return Kernel::Current().Pnp().OpenDeviceKey(DeviceObject, DevInstKeyType, DesiredAccess,
                                                 DevInstRegKey);
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    RequirePassiveLevel("IoRegisterDeviceInterface");
    const WCHAR* chars = nullptr;
    std::size_t count = 0;
    if (!CountedView(ReferenceString, &chars, &count))
        return STATUS_INVALID_PARAMETER;
    std::u16string link;
    const NTSTATUS status = Kernel::Current().Pnp().RegisterInterface(
        PhysicalDeviceObject, *InterfaceClassGuid, std::u16string_view(chars, count), &link);
    if (!NT_SUCCESS(status))
        return status;
    const SIZE_T bytes = (link.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kStringTag));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), bytes);
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
    SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    RequirePassiveLevel("IoSetDeviceInterfaceState");
    const WCHAR* chars = nullptr;
    std::size_t count = 0;
    if (!CountedView(SymbolicLinkName, &chars, &count) || count == 0)
        return STATUS_INVALID_PARAMETER;
    return Kernel::Current().Pnp().SetInterfaceState(std::u16string_view(chars, count),
                                                     Enable != FALSE);
}
