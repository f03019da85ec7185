#include "platform/win32/os_registry.h"

#include <string>

namespace platform::win32 {
namespace {

using kernel::RegistryRoot;
using kernel::RegistryStore;

constexpr char16_t kDirectX[] = u"SOFTWARE\\Microsoft\\DirectX";
constexpr char16_t kProductOptions[] = u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kHotfix[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009";

void SetOrRemove(RegistryStore& registry, std::u16string_view path, std::u16string_view name,
                 const std::u16string& text) {
    if (!text.empty()) {
        registry.SetString(RegistryRoot::LocalMachine, path, name, text);
        return;
    }
    RegistryStore::KeyRef key;
    if (NT_SUCCESS(registry.OpenKey(registry.Root(RegistryRoot::LocalMachine), path, &key)))
        registry.DeleteValue(key, name);
}

} // namespace

void WriteOsRegistry(RegistryStore& registry, const OsProfile& profile) {
    SetOrRemove(registry, kDirectX, u"Version", profile.directXVersion);
    SetOrRemove(registry, kProductOptions, u"ProductType", profile.productOptions);
    const std::string version = std::to_string(profile.major) + "." + std::to_string(profile.minor);
    registry.SetString(RegistryRoot::LocalMachine, kCurrentVersion, u"CurrentVersion",
                       std::u16string(version.begin(), version.end()));
    const std::string build = std::to_string(profile.build);
    registry.SetString(RegistryRoot::LocalMachine, kCurrentVersion, u"CurrentBuildNumber",
                       std::u16string(build.begin(), build.end()));
    SetOrRemove(registry, kCurrentVersion, u"CSDVersion", profile.servicePack);
    RegistryStore::KeyRef hotfix;
    const bool present =
        NT_SUCCESS(registry.OpenKey(registry.Root(RegistryRoot::LocalMachine), kHotfix, &hotfix));
    if (profile.hotfixQ246009 && !present)
        registry.CreateKey(registry.Root(RegistryRoot::LocalMachine), kHotfix, false, true,
                           &hotfix);
    else if (!profile.hotfixQ246009 && present)
        registry.DeleteKey(hotfix);
}

} // namespace platform::win32
