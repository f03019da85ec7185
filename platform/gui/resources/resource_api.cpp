// FindResource, LoadResource, LockResource, SizeofResource: a module's resources in place.
#include "platform/gui/resources/module_resources.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui::resources;

namespace {

// Gives programs a module's resources in place, without copying them. A find call hands out the
// address of a ResourceEntry as the handle, and loading and sizing cast it back once the module's
// table confirms that it owns the entry. A handle therefore belongs to the module it was found in
// and lasts no longer than that table's entries.
HRSRC Handle(const ResourceEntry* entry) {
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

// The entry behind a handle, when it is one of the module's.
const ResourceEntry* EntryOf(HMODULE module, HRSRC handle) {
    const ResourceTable* table = TableOf(module);
    const auto* entry = reinterpret_cast<const ResourceEntry*>(handle);
    if (table == nullptr || !table->Owns(entry)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return entry;
}

} // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    // Name and type swap places here: FindEntry takes the type first.
    return Handle(FindEntry(hModule, lpType, lpName));
}

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    if (lpType == nullptr || lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceTable* table = TableOf(hModule);
    if (table == nullptr)
        return nullptr;
    const ResourceId type = IdFromName(lpType);
    const ResourceId name = IdFromName(lpName);
    if (const ResourceEntry* entry = table->Find(type, name, wLanguage))
        return Handle(entry);
    // The error starts at the least specific answer and is only ever raised. RT_RCDATA 5 asked for
    // in 0x0407, when it exists in another language, ends at ERROR_RESOURCE_LANG_NOT_FOUND, and
    // later entries of that type cannot lower it.
    DWORD error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    for (const auto& entry : table->Entries()) {
        if (entry.type == type && error == ERROR_RESOURCE_TYPE_NOT_FOUND)
            error = ERROR_RESOURCE_NAME_NOT_FOUND;
        if (entry.type == type && entry.name == name)
            error = ERROR_RESOURCE_LANG_NOT_FOUND;
    }
    SetLastError(error);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    // An empty resource still gets a non-null address, since null means failure here; its size of
    // 0 says that nothing may be read.
    static const BYTE kNothing = 0;
    const ResourceEntry* entry = EntryOf(hModule, hResInfo);
    if (entry == nullptr)
        return nullptr;
    return const_cast<BYTE*>(entry->data.empty() ? &kNothing : entry->data.data());
}

LPVOID LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    const ResourceEntry* entry = EntryOf(hModule, hResInfo);
    return entry != nullptr ? static_cast<DWORD>(entry->data.size()) : 0;
}

BOOL FreeResource(HGLOBAL hResData) {
    return FALSE;
}
