// The parsed resource tables of the program images, and resource lookup by the routines'
// arguments.
#include "platform/gui/resources/module_resources.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/wide_string.h"
#include "platform/gui/resources/image_source.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"

namespace platform::gui::resources {

namespace {

struct Cache {
    std::mutex mutex;
    // By the address and size of an image's resource bytes; null for bytes that did not parse.
    std::map<std::pair<const BYTE*, std::size_t>, std::unique_ptr<ResourceTable>> tables;
    ResourceTable empty;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// A program that links the layer loads icons and bitmaps of its resources from the start.
const bool imageSourceInstalled = (InstallImageSource(), true);

thread_local LANGID threadLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

const ResourceTable* TableOfImage(const platform::win32::Image& image) {
    Cache& cache = TheCache();
    if (image.resources.empty())
        return &cache.empty;
    std::lock_guard lock(cache.mutex);
    auto [it, added] =
        cache.tables.try_emplace({image.resources.data(), image.resources.size()}, nullptr);
    if (added) {
        auto table = std::make_unique<ResourceTable>();
        if (table->Parse(image.resources))
            it->second = std::move(table);
    }
    if (!it->second)
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return it->second.get();
}

} // namespace

const ResourceTable* TableOf(HMODULE module) {
    auto* subsystem = platform::win32::Subsystem::TryCurrent();
    auto process = subsystem != nullptr ? subsystem->CurrentProcess() : nullptr;
    const platform::win32::Image* image =
        process ? process->ImageOf(module != nullptr ? module : process->MainModule()) : nullptr;
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return TableOfImage(*image);
}

const ResourceTable* TableOfFile(LPCWSTR path) {
    auto* subsystem = platform::win32::Subsystem::TryCurrent();
    const platform::win32::Image* image =
        subsystem != nullptr && path != nullptr
            ? subsystem->Images().Find(std::u16string_view(path, base::WideLength(path)))
            : nullptr;
    if (image == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return TableOfImage(*image);
}

ResourceId IdFromName(LPCWSTR name) {
    if (IS_INTRESOURCE(name))
        return ResourceId{static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(name)), {}};
    std::u16string_view text(name, base::WideLength(name));
    if (text.size() > 1 && text.size() <= 6 && text[0] == u'#') {
        unsigned value = 0;
        bool digits = true;
        for (char16_t c : text.substr(1)) {
            digits = digits && c >= u'0' && c <= u'9';
            value = value * 10 + static_cast<unsigned>(c - u'0');
        }
        if (digits && value <= 0xFFFF)
            return ResourceId{static_cast<std::uint16_t>(value), {}};
    }
    return ResourceId{0, UpperName(text)};
}

const ResourceEntry* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name) {
    if (type == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceTable* table = TableOf(module);
    if (table == nullptr)
        return nullptr;
    const ResourceId typeId = IdFromName(type);
    const ResourceEntry* entry = table->FindPreferred(typeId, IdFromName(name), threadLanguage);
    if (entry == nullptr) {
        bool typeKnown = false;
        for (const auto& e : table->Entries())
            typeKnown = typeKnown || e.type == typeId;
        SetLastError(typeKnown ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return entry;
}

} // namespace platform::gui::resources

using namespace platform::gui::resources;

LANGID SetThreadUILanguage(LANGID LangId) {
    if (LangId != 0)
        threadLanguage = LangId;
    return threadLanguage;
}

LANGID GetThreadUILanguage() {
    return threadLanguage;
}
