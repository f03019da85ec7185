#include "platform/kernel/object_namespace.h"

#include <atomic>

namespace platform::kernel {
namespace {

constexpr int kMaxReparses = 32;

std::atomic<ObjectNamespace*> gCurrent{nullptr};

// Splits "\a\b\c" into its components; false for a malformed path.
NTSTATUS Split(std::u16string_view path, std::vector<std::u16string_view>* parts) {
    if (path.empty() || path[0] != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    parts->clear();
    if (path.size() == 1)
        return STATUS_SUCCESS;
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = path.find(u'\\', start);
        const std::u16string_view part = path.substr(start, end - start);
        if (part.empty())
            return STATUS_OBJECT_NAME_INVALID;
        parts->push_back(part);
        if (end == std::u16string_view::npos)
            return STATUS_SUCCESS;
        start = end + 1;
    }
}

std::u16string Join(const std::vector<std::u16string_view>& parts, std::size_t from) {
    std::u16string rest;
    for (std::size_t i = from; i < parts.size(); ++i) {
        rest += u'\\';
        rest += parts[i];
    }
    return rest;
}

// A link's target followed by what came after the link.
std::u16string Reparse(const std::u16string& target, const std::u16string& rest) {
    if (!target.empty() && target.back() == u'\\' && !rest.empty())
        return target + rest.substr(1);
    return target + rest;
}

} // namespace

ObjectNamespace* CurrentNamespace() {
    return gCurrent.load(std::memory_order_acquire);
}

void SetCurrentNamespace(ObjectNamespace* names) {
    gCurrent.store(names, std::memory_order_release);
}

ObjectNamespace::ObjectNamespace() {
    for (const char16_t* directory : {u"\\Device", u"\\??", u"\\BaseNamedObjects", u"\\Driver"})
        CreateDirectory(directory);
    CreateLink(u"\\DosDevices", u"\\??");
    CreateLink(u"\\GLOBAL??", u"\\??");
    CreateLink(u"\\BaseNamedObjects\\Global", u"\\BaseNamedObjects");
    CreateLink(u"\\BaseNamedObjects\\Local", u"\\BaseNamedObjects");
}

ObjectNamespace::~ObjectNamespace() {
    std::lock_guard lock(mutex_);
    ClearNames(root_);
}

void ObjectNamespace::ClearNames(ObjectDirectory& directory) {
    for (auto& [key, entry] : directory.entries) {
        if (entry.object != nullptr) {
            entry.object->directory = nullptr;
            entry.object->name.clear();
        }
        if (entry.directory)
            ClearNames(*entry.directory);
    }
}

NTSTATUS ObjectNamespace::FindParentLocked(std::u16string_view path, Parent* parent,
                                           int* reparses) const {
    std::vector<std::u16string_view> parts;
    NTSTATUS status = Split(path, &parts);
    if (!NT_SUCCESS(status))
        return status;
    if (parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    const ObjectDirectory* directory = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto found = directory->entries.find(parts[i]);
        if (found == directory->entries.end())
            return STATUS_OBJECT_PATH_NOT_FOUND;
        const ObjectDirectory::Entry& entry = found->second;
        if (entry.isLink) {
            if (++*reparses > kMaxReparses)
                return STATUS_OBJECT_PATH_NOT_FOUND;
            return FindParentLocked(Reparse(entry.target, Join(parts, i + 1)), parent, reparses);
        }
        if (!entry.directory)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        directory = entry.directory.get();
    }
    parent->directory = const_cast<ObjectDirectory*>(directory);
    parent->leaf = std::u16string(parts.back());
    return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::Insert(std::u16string_view path, ObjectHeader* object, bool permanent,
                                 ObjectHeader** existing) {
    std::lock_guard lock(mutex_);
    Parent parent;
    int reparses = 0;
    const NTSTATUS status = FindParentLocked(path, &parent, &reparses);
    if (!NT_SUCCESS(status))
        return status;
    const auto found = parent.directory->entries.find(parent.leaf);
    if (found != parent.directory->entries.end()) {
        if (existing != nullptr) {
            ObjectHeader* other = found->second.object;
            *existing = other != nullptr && Objects().TryReference(other) ? other : nullptr;
        }
        return STATUS_OBJECT_NAME_COLLISION;
    }
    ObjectDirectory::Entry& entry = parent.directory->entries[parent.leaf];
    entry.name = parent.leaf;
    entry.object = object;
    object->name = parent.leaf;
    object->directory = parent.directory;
    object->permanent = permanent;
    return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::LookupLocked(std::u16string path, ObjectHeader** object,
                                       std::u16string* remaining,
                                       ObjectDirectory** directoryOut) const {
    for (int reparses = 0; reparses <= kMaxReparses; ++reparses) {
        std::vector<std::u16string_view> parts;
        const NTSTATUS status = Split(path, &parts);
        if (!NT_SUCCESS(status))
            return status;
        const ObjectDirectory* directory = &root_;
        bool reparsed = false;
        for (std::size_t i = 0; i < parts.size() && !reparsed; ++i) {
            const auto found = directory->entries.find(parts[i]);
            if (found == directory->entries.end())
                return i + 1 == parts.size() ? STATUS_OBJECT_NAME_NOT_FOUND
                                             : STATUS_OBJECT_PATH_NOT_FOUND;
            const ObjectDirectory::Entry& entry = found->second;
            if (entry.isLink) {
                path = Reparse(entry.target, Join(parts, i + 1));
                reparsed = true;
            } else if (entry.object != nullptr) {
                *object = entry.object;
                if (remaining != nullptr)
                    *remaining = Join(parts, i + 1);
                return STATUS_SUCCESS;
            } else {
                directory = entry.directory.get();
            }
        }
        if (!reparsed) {
            if (directoryOut != nullptr)
                *directoryOut = const_cast<ObjectDirectory*>(directory);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
    }
    return STATUS_OBJECT_PATH_NOT_FOUND;
}

NTSTATUS ObjectNamespace::Lookup(std::u16string_view path, ObjectHeader** object,
                                 std::u16string* remaining) const {
    std::lock_guard lock(mutex_);
    ObjectHeader* found = nullptr;
    const NTSTATUS status = LookupLocked(std::u16string(path), &found, remaining, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    if (!Objects().TryReference(found))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *object = found;
    return STATUS_SUCCESS;
}

void ObjectNamespace::Remove(ObjectHeader* object) {
    std::lock_guard lock(mutex_);
    if (object->directory == nullptr)
        return;
    object->directory->entries.erase(object->name);
    object->directory = nullptr;
    object->name.clear();
}

void ObjectNamespace::MakeTemporary(ObjectHeader* object) {
    std::lock_guard lock(mutex_);
    object->permanent = false;
}

std::u16string ObjectNamespace::NameOf(const ObjectHeader* object) const {
    std::lock_guard lock(mutex_);
    if (object->directory == nullptr)
        return {};
    // Directories do not know their parents; search from the root.
    std::u16string found;
    auto search = [&](auto& self, const ObjectDirectory& directory,
                      const std::u16string& prefix) -> bool {
        if (&directory == object->directory) {
            found = prefix + u"\\" + object->name;
            return true;
        }
        for (const auto& [key, entry] : directory.entries)
            if (entry.directory && self(self, *entry.directory, prefix + u"\\" + entry.name))
                return true;
        return false;
    };
    search(search, root_, u"");
    return found;
}

NTSTATUS ObjectNamespace::CreateLink(std::u16string_view linkPath, std::u16string_view target) {
    if (target.empty() || target[0] != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::lock_guard lock(mutex_);
    Parent parent;
    int reparses = 0;
    const NTSTATUS status = FindParentLocked(linkPath, &parent, &reparses);
    if (!NT_SUCCESS(status))
        return status;
    if (parent.directory->entries.count(parent.leaf) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    ObjectDirectory::Entry& entry = parent.directory->entries[parent.leaf];
    entry.name = parent.leaf;
    entry.isLink = true;
    entry.target = std::u16string(target);
    return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::FindLinkLocked(std::u16string_view linkPath, ObjectDirectory** directory,
                                         std::u16string* leaf) const {
    Parent parent;
    int reparses = 0;
    const NTSTATUS status = FindParentLocked(linkPath, &parent, &reparses);
    if (!NT_SUCCESS(status))
        return status;
    const auto found = parent.directory->entries.find(parent.leaf);
    if (found == parent.directory->entries.end() || !found->second.isLink)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *directory = parent.directory;
    *leaf = parent.leaf;
    return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::DeleteLink(std::u16string_view linkPath) {
    std::lock_guard lock(mutex_);
    ObjectDirectory* directory = nullptr;
    std::u16string leaf;
    const NTSTATUS status = FindLinkLocked(linkPath, &directory, &leaf);
    if (NT_SUCCESS(status))
        directory->entries.erase(leaf);
    return status;
}

NTSTATUS ObjectNamespace::QueryLink(std::u16string_view linkPath, std::u16string* target) const {
    std::lock_guard lock(mutex_);
    ObjectDirectory* directory = nullptr;
    std::u16string leaf;
    const NTSTATUS status = FindLinkLocked(linkPath, &directory, &leaf);
    if (NT_SUCCESS(status))
        *target = directory->entries.find(leaf)->second.target;
    return status;
}

NTSTATUS ObjectNamespace::CreateDirectory(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    const NTSTATUS status = Split(path, &parts);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard lock(mutex_);
    ObjectDirectory* directory = &root_;
    for (const std::u16string_view part : parts) {
        auto found = directory->entries.find(part);
        if (found == directory->entries.end()) {
            ObjectDirectory::Entry& entry = directory->entries[std::u16string(part)];
            entry.name = std::u16string(part);
            entry.directory = std::make_unique<ObjectDirectory>();
            directory = entry.directory.get();
        } else if (found->second.directory) {
            directory = found->second.directory.get();
        } else {
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    return STATUS_SUCCESS;
}

std::vector<std::u16string> ObjectNamespace::List(std::u16string_view directoryPath) const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    ObjectHeader* object = nullptr;
    ObjectDirectory* directory = nullptr;
    if (LookupLocked(std::u16string(directoryPath), &object, nullptr, &directory) !=
            STATUS_OBJECT_TYPE_MISMATCH ||
        directory == nullptr)
        return names;
    for (const auto& [key, entry] : directory->entries)
        names.push_back(entry.name);
    return names;
}

} // namespace platform::kernel
