#include "platform/kernel/registry_store.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/current_instance.h"
#include "platform/base/wide_string.h"
#include "platform/kernel/registry_file.h"

namespace platform::kernel {

class RegistryStore::Key {
public:
    Key(const RegistryStore* store, std::u16string name) : store(store), name(std::move(name)) {}

    const RegistryStore* store;
    std::u16string name;
    Key* parent = nullptr;
    std::map<std::u16string, KeyRef, base::NoCaseLess> subkeys;
    std::vector<RegistryValue> values;
    bool deleted = false;
    bool isVolatile = false;
    bool pinned = false; // a root or a view's target: never deleted
    LONGLONG lastWrite = 0;

    RegistryValue* FindValue(std::u16string_view valueName) {
        for (auto& v : values)
            if (base::EqualNoCase(v.name, valueName))
                return &v;
        return nullptr;
    }
};

namespace {

using KeyRef = RegistryStore::KeyRef;

// Splits a relative key path; false for an empty or over-long component or a leading '\'.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
    parts->clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(u'\\', start);
        const auto part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (part.empty() || part.size() > RegistryStore::kMaxKeyNameChars)
            return false;
        parts->push_back(part);
        if (end == std::u16string_view::npos)
            return true;
        start = end + 1;
    }
}

bool HasPinned(const RegistryStore::Key& key) {
    if (key.pinned)
        return true;
    for (const auto& [name, child] : key.subkeys)
        if (HasPinned(*child))
            return true;
    return false;
}

void MarkDeleted(RegistryStore::Key& key) {
    key.deleted = true;
    key.parent = nullptr;
    for (auto& [name, child] : key.subkeys)
        MarkDeleted(*child);
    key.subkeys.clear();
    key.values.clear();
}

base::CurrentInstance<RegistryStore> gCurrent;

} // namespace

RegistryStore::RegistryStore() {
    machine_ = std::make_shared<Key>(this, u"MACHINE");
    users_ = std::make_shared<Key>(this, u"USER");
    machine_->pinned = users_->pinned = true;
    CreateLocked(machine_, u"SOFTWARE\\Classes", false, true, &classes_, nullptr);
    CreateLocked(users_, kCurrentUserSid, false, true, &currentUser_, nullptr);
    classes_->pinned = currentUser_->pinned = true;
    classes_->parent->pinned = true; // SOFTWARE
    changes_ = savedChanges_ = 0;
}

RegistryStore::~RegistryStore() = default;

KeyRef RegistryStore::Root(RegistryRoot root) const {
    switch (root) {
    case RegistryRoot::LocalMachine:
        return machine_;
    case RegistryRoot::Users:
        return users_;
    case RegistryRoot::CurrentUser:
        return currentUser_;
    case RegistryRoot::ClassesRoot:
        return classes_;
    }
    return nullptr;
}

NTSTATUS RegistryStore::CheckKey(const KeyRef& key) const {
    if (!key || key->store != this)
        return STATUS_INVALID_HANDLE;
    return key->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

LONGLONG RegistryStore::Now() const {
    return clock_ ? clock_() : 0;
}

void RegistryStore::Changed(Key& key) {
    key.lastWrite = Now();
    ++changes_;
}

template <typename Operation>
NTSTATUS RegistryStore::Change(const KeyRef& key, Operation&& operation) {
    NTSTATUS status;
    {
        std::lock_guard lock(mutex_);
        status = CheckKey(key);
        if (NT_SUCCESS(status))
            status = operation(*key);
    }
    if (NT_SUCCESS(status))
        AfterChange();
    return status;
}

void RegistryStore::AfterChange() {
    bool flushNow;
    {
        std::lock_guard lock(mutex_);
        flushNow = flush_ == RegistryFlush::EveryChange && !file_.empty();
    }
    if (flushNow)
        Flush();
}

NTSTATUS RegistryStore::OpenLocked(const KeyRef& base, std::u16string_view path,
                                   KeyRef* key) const {
    std::vector<std::u16string_view> parts;
    if (!SplitKeyPath(path, &parts))
        return STATUS_OBJECT_NAME_INVALID;
    NTSTATUS status = CheckKey(base);
    if (!NT_SUCCESS(status))
        return status;
    KeyRef at = base;
    for (const auto part : parts) {
        const auto it = at->subkeys.find(part);
        if (it == at->subkeys.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        at = it->second;
    }
    *key = std::move(at);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::OpenKey(const KeyRef& base, std::u16string_view path, KeyRef* key) const {
    std::lock_guard lock(mutex_);
    return OpenLocked(base, path, key);
}

NTSTATUS RegistryStore::CreateLocked(const KeyRef& base, std::u16string_view path, bool isVolatile,
                                     bool createParents, KeyRef* key, bool* created) {
    std::vector<std::u16string_view> parts;
    if (!SplitKeyPath(path, &parts))
        return STATUS_OBJECT_NAME_INVALID;
    NTSTATUS status = CheckKey(base);
    if (!NT_SUCCESS(status))
        return status;
    KeyRef at = base;
    bool madeNew = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto it = at->subkeys.find(parts[i]);
        if (it != at->subkeys.end()) {
            at = it->second;
            continue;
        }
        const bool last = i + 1 == parts.size();
        if (!last && !createParents)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (at->isVolatile && !isVolatile)
            return STATUS_CHILD_MUST_BE_VOLATILE;
        auto child = std::make_shared<Key>(this, std::u16string(parts[i]));
        child->parent = at.get();
        child->isVolatile = isVolatile;
        Changed(*child);
        Changed(*at);
        at->subkeys.emplace(child->name, child);
        at = std::move(child);
        madeNew = true;
    }
    if (created != nullptr)
        *created = madeNew;
    *key = std::move(at);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CreateKey(const KeyRef& base, std::u16string_view path, bool isVolatile,
                                  bool createParents, KeyRef* key, bool* created) {
    bool madeNew = false;
    NTSTATUS status;
    {
        std::lock_guard lock(mutex_);
        status = CreateLocked(base, path, isVolatile, createParents, key, &madeNew);
    }
    if (created != nullptr)
        *created = madeNew;
    if (madeNew)
        AfterChange();
    return status;
}

NTSTATUS RegistryStore::DeleteLocked(const KeyRef& key, bool tree) {
    NTSTATUS status = CheckKey(key);
    if (!NT_SUCCESS(status))
        return status;
    if (tree ? HasPinned(*key) : (key->pinned || !key->subkeys.empty()))
        return STATUS_CANNOT_DELETE;
    Key* parent = key->parent;
    parent->subkeys.erase(key->name);
    Changed(*parent);
    MarkDeleted(*key);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteKey(const KeyRef& key) {
    return Change(key, [&](Key&) { return DeleteLocked(key, false); });
}

NTSTATUS RegistryStore::DeleteTree(const KeyRef& key) {
    return Change(key, [&](Key&) { return DeleteLocked(key, true); });
}

NTSTATUS RegistryStore::QueryValue(const KeyRef& key, std::u16string_view name,
                                   RegistryValue* value) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status = CheckKey(key);
    if (!NT_SUCCESS(status))
        return status;
    const RegistryValue* found = key->FindValue(name);
    if (found == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *value = *found;
    return STATUS_SUCCESS;
}

void RegistryStore::SetValueLocked(Key& key, std::u16string_view name, ULONG type,
                                   std::vector<BYTE> data) {
    RegistryValue* value = key.FindValue(name);
    if (value == nullptr) {
        key.values.push_back({std::u16string(name), type, {}});
        value = &key.values.back();
    }
    value->type = type;
    value->data = std::move(data);
    Changed(key);
}

bool RegistryStore::DeleteValueLocked(Key& key, std::u16string_view name) {
    auto& values = key.values;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (base::EqualNoCase(it->name, name)) {
            values.erase(it);
            Changed(key);
            return true;
        }
    return false;
}

NTSTATUS RegistryStore::SetValue(const KeyRef& key, std::u16string_view name, ULONG type,
                                 const void* data, std::size_t size) {
    if (name.size() > kMaxValueNameChars || (data == nullptr && size != 0))
        return STATUS_INVALID_PARAMETER;
    const auto* bytes = static_cast<const BYTE*>(data);
    return Change(key, [&](Key& k) {
        SetValueLocked(k, name, type, std::vector<BYTE>(bytes, bytes + size));
        return STATUS_SUCCESS;
    });
}

NTSTATUS RegistryStore::DeleteValue(const KeyRef& key, std::u16string_view name) {
    return Change(key, [&](Key& k) {
        return DeleteValueLocked(k, name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    });
}

NTSTATUS RegistryStore::EnumerateSubkey(const KeyRef& key, ULONG index,
                                        std::u16string* name) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status = CheckKey(key);
    if (!NT_SUCCESS(status))
        return status;
    if (index >= key->subkeys.size())
        return STATUS_NO_MORE_ENTRIES;
    auto it = key->subkeys.begin();
    std::advance(it, index);
    *name = it->second->name;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::EnumerateValue(const KeyRef& key, ULONG index, RegistryValue* value) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status = CheckKey(key);
    if (!NT_SUCCESS(status))
        return status;
    if (index >= key->values.size())
        return STATUS_NO_MORE_ENTRIES;
    *value = key->values[index];
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::QueryKey(const KeyRef& key, RegistryKeyInfo* info) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status = CheckKey(key);
    if (!NT_SUCCESS(status))
        return status;
    RegistryKeyInfo out;
    out.name = key->name;
    out.lastWriteTime = key->lastWrite;
    out.subkeys = static_cast<ULONG>(key->subkeys.size());
    out.values = static_cast<ULONG>(key->values.size());
    for (const auto& [name, child] : key->subkeys)
        out.maxSubkeyNameChars = std::max(out.maxSubkeyNameChars, ULONG(child->name.size()));
    for (const auto& v : key->values) {
        out.maxValueNameChars = std::max(out.maxValueNameChars, ULONG(v.name.size()));
        out.maxValueDataBytes = std::max(out.maxValueDataBytes, ULONG(v.data.size()));
    }
    *info = std::move(out);
    return STATUS_SUCCESS;
}

std::u16string RegistryStore::NativePath(const KeyRef& key) const {
    std::lock_guard lock(mutex_);
    std::u16string path;
    for (const Key* k = key.get(); k != nullptr; k = k->parent)
        path.insert(0, u"\\" + k->name);
    return u"\\REGISTRY" + path;
}

NTSTATUS RegistryStore::SetValue(RegistryRoot root, std::u16string_view path,
                                 std::u16string_view name, ULONG type, const void* data,
                                 std::size_t size) {
    KeyRef key;
    const NTSTATUS status = CreateKey(Root(root), path, false, true, &key);
    return NT_SUCCESS(status) ? SetValue(key, name, type, data, size) : status;
}

NTSTATUS RegistryStore::SetDword(RegistryRoot root, std::u16string_view path,
                                 std::u16string_view name, DWORD value) {
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return SetValue(root, path, name, REG_DWORD, bytes, sizeof bytes);
}

NTSTATUS RegistryStore::SetString(RegistryRoot root, std::u16string_view path,
                                  std::u16string_view name, std::u16string_view text, ULONG type) {
    std::u16string terminated(text);
    terminated.push_back(0);
    return SetValue(root, path, name, type, terminated.data(), terminated.size() * sizeof(WCHAR));
}

NTSTATUS RegistryStore::QueryValue(RegistryRoot root, std::u16string_view path,
                                   std::u16string_view name, RegistryValue* value) const {
    KeyRef key;
    const NTSTATUS status = OpenKey(Root(root), path, &key);
    return NT_SUCCESS(status) ? QueryValue(key, name, value) : status;
}

void RegistryStore::SetFile(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
}

std::filesystem::path RegistryStore::File() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void RegistryStore::SetFlush(RegistryFlush mode) {
    std::lock_guard lock(mutex_);
    flush_ = mode;
}

void RegistryStore::SetClock(std::function<LONGLONG()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

RegistryLoadResult RegistryStore::LoadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {STATUS_OBJECT_NAME_NOT_FOUND, 0, "cannot open " + file.string()};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return LoadText(bytes.str());
}

RegistryLoadResult RegistryStore::LoadText(std::string_view bytes) {
    RegFileParse parsed = ParseRegFile(bytes);
    if (!parsed.error.empty())
        return {STATUS_DATA_ERROR, parsed.errorLine, parsed.error};
    RegistryLoadResult result;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& op : parsed.ops) {
            NTSTATUS status = STATUS_SUCCESS;
            KeyRef key;
            switch (op.kind) {
            case RegFileOp::Kind::CreateKey:
                status = CreateLocked(Root(op.root), op.path, false, true, &key, nullptr);
                break;
            case RegFileOp::Kind::DeleteKey:
                // Deleting a missing key is not an error.
                if (NT_SUCCESS(OpenLocked(Root(op.root), op.path, &key)))
                    status = DeleteLocked(key, true);
                break;
            case RegFileOp::Kind::SetValue:
            case RegFileOp::Kind::DeleteValue:
                status = CreateLocked(Root(op.root), op.path, false, true, &key, nullptr);
                if (!NT_SUCCESS(status))
                    break;
                if (op.kind == RegFileOp::Kind::SetValue)
                    SetValueLocked(*key, op.value.name, op.value.type, op.value.data);
                else
                    DeleteValueLocked(*key, op.value.name);
                break;
            }
            changed = true;
            if (!NT_SUCCESS(status) && NT_SUCCESS(result.status)) {
                result.status = status;
                result.line = op.line;
                result.message = "cannot apply this line";
            }
        }
    }
    if (changed)
        AfterChange();
    return result;
}

std::string RegistryStore::ExportText() const {
    std::vector<RegFileKey> keys;
    {
        std::lock_guard lock(mutex_);
        // Depth-first, subkeys in their enumeration order, volatile keys left out.
        struct Walker {
            std::vector<RegFileKey>& out;
            void Walk(RegistryRoot root, const Key& key, const std::u16string& path) {
                for (const auto& [name, child] : key.subkeys) {
                    if (child->isVolatile)
                        continue;
                    const std::u16string childPath =
                        path.empty() ? child->name : path + u"\\" + child->name;
                    out.push_back({root, childPath, child->values});
                    Walk(root, *child, childPath);
                }
            }
        } walker{keys};
        walker.Walk(RegistryRoot::LocalMachine, *machine_, u"");
        walker.Walk(RegistryRoot::Users, *users_, u"");
    }
    return FormatRegFile(keys);
}

NTSTATUS RegistryStore::SaveTo(const std::filesystem::path& file) const {
    const std::string text = ExportText();
    std::lock_guard saving(saveMutex_);
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr)
        return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_ACCESS_DENIED;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    std::error_code error;
    if (!written || !closed) {
        std::filesystem::remove(temporary, error);
        return STATUS_DISK_FULL;
    }
    std::filesystem::rename(temporary, file, error);
    return error ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
}

NTSTATUS RegistryStore::Save() {
    std::filesystem::path file;
    unsigned long long changes;
    {
        std::lock_guard lock(mutex_);
        file = file_;
        changes = changes_;
    }
    if (file.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    const NTSTATUS status = SaveTo(file);
    if (NT_SUCCESS(status)) {
        std::lock_guard lock(mutex_);
        if (savedChanges_ < changes)
            savedChanges_ = changes;
    }
    return status;
}

NTSTATUS RegistryStore::Flush() {
    return Dirty() && !File().empty() ? Save() : STATUS_SUCCESS;
}

bool RegistryStore::Dirty() const {
    std::lock_guard lock(mutex_);
    return changes_ != savedChanges_;
}

RegistryStore& CurrentRegistry() {
    return gCurrent.Get();
}

void SetCurrentRegistry(RegistryStore* store) {
    gCurrent.Set(store);
}

} // namespace platform::kernel
