// The machine's one registry, shared by the kernel and every user-mode process.
//
// Keys and values are case-insensitive and case-preserving. Subkeys enumerate in
// case-insensitive name order (upper-case folding, as the registry sorts them); values in the
// order they were first set. Value data are kept as raw bytes with their type. Every method
// is thread-safe. HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes and
// HKEY_CURRENT_USER one of HKEY_USERS\<the machine's one user>.
//
// The store is persisted as a .reg text file ("Windows Registry Editor Version 5.00",
// UTF-16LE with a byte-order mark and CRLF line ends): saved on demand (the machine saves at
// shutdown) or after every change, and loadable (merging into what is there, which is how
// tests seed fixtures; UTF-8 files are read too). Volatile keys are never saved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/registry_types.h"

namespace platform::kernel {

enum class RegistryRoot { LocalMachine, Users, CurrentUser, ClassesRoot };

// The machine's one user: HKEY_CURRENT_USER is HKEY_USERS\<this>.
inline constexpr char16_t kCurrentUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";

struct RegistryValue {
    std::u16string name; // empty: the key's default value
    ULONG type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegistryKeyInfo {
    std::u16string name; // the key's own name, as stored
    LONGLONG lastWriteTime = 0;
    ULONG subkeys = 0;
    ULONG values = 0;
    ULONG maxSubkeyNameChars = 0;
    ULONG maxValueNameChars = 0;
    ULONG maxValueDataBytes = 0;
};

struct RegistryLoadResult {
    NTSTATUS status = STATUS_SUCCESS; // STATUS_DATA_ERROR for a malformed file
    std::size_t line = 0;             // the offending line of a malformed file
    std::string message;
};

enum class RegistryFlush {
    OnDemand,    // Save or Flush writes the file
    EveryChange, // every change writes the file as well
};

class RegistryStore {
public:
    class Key;
    using KeyRef = std::shared_ptr<Key>;

    // Longest key name component and value name, in characters.
    static constexpr std::size_t kMaxKeyNameChars = 255;
    static constexpr std::size_t kMaxValueNameChars = 16383;

    RegistryStore();
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    KeyRef Root(RegistryRoot root) const;

    // Paths are relative to `base`, components separated by '\'; an empty path names `base`.
    // STATUS_OBJECT_NAME_NOT_FOUND when a key on the way is missing, STATUS_KEY_DELETED when
    // `base` was deleted, STATUS_OBJECT_NAME_INVALID for an empty or over-long component.
    NTSTATUS OpenKey(const KeyRef& base, std::u16string_view path, KeyRef* key) const;
    // Opens the key or creates it. With createParents false only the last component may be
    // missing (as the kernel's create does); with it every missing key is created (as Win32
    // and .reg files do). A new key under a volatile parent must be volatile
    // (STATUS_CHILD_MUST_BE_VOLATILE). *created tells which happened.
    NTSTATUS CreateKey(const KeyRef& base, std::u16string_view path, bool isVolatile,
                       bool createParents, KeyRef* key, bool* created = nullptr);
    // Deletes a key without subkeys (STATUS_CANNOT_DELETE otherwise, and for the roots).
    // Handles on it stay valid but every use answers STATUS_KEY_DELETED.
    NTSTATUS DeleteKey(const KeyRef& key);
    // Deletes a key with everything below it (the installer's and the tests' cleanup).
    NTSTATUS DeleteTree(const KeyRef& key);

    NTSTATUS QueryValue(const KeyRef& key, std::u16string_view name, RegistryValue* value) const;
    NTSTATUS SetValue(const KeyRef& key, std::u16string_view name, ULONG type, const void* data,
                      std::size_t size);
    NTSTATUS DeleteValue(const KeyRef& key, std::u16string_view name);
    // STATUS_NO_MORE_ENTRIES past the last one.
    NTSTATUS EnumerateSubkey(const KeyRef& key, ULONG index, std::u16string* name) const;
    NTSTATUS EnumerateValue(const KeyRef& key, ULONG index, RegistryValue* value) const;
    NTSTATUS QueryKey(const KeyRef& key, RegistryKeyInfo* info) const;
    // The key's kernel name, "\REGISTRY\MACHINE\..." or "\REGISTRY\USER\...", as stored.
    std::u16string NativePath(const KeyRef& key) const;

    // Path conveniences for installers and tests (missing keys are created).
    NTSTATUS SetValue(RegistryRoot root, std::u16string_view path, std::u16string_view name,
                      ULONG type, const void* data, std::size_t size);
    NTSTATUS SetDword(RegistryRoot root, std::u16string_view path, std::u16string_view name,
                      DWORD value);
    NTSTATUS SetString(RegistryRoot root, std::u16string_view path, std::u16string_view name,
                       std::u16string_view text, ULONG type = REG_SZ);
    NTSTATUS QueryValue(RegistryRoot root, std::u16string_view path, std::u16string_view name,
                        RegistryValue* value) const;

    // Persistence.
    void SetFile(std::filesystem::path file);
    std::filesystem::path File() const;
    void SetFlush(RegistryFlush mode);
    void SetClock(std::function<LONGLONG()> clock); // the last-write times' source
    RegistryLoadResult LoadFile(const std::filesystem::path& file);
    RegistryLoadResult LoadText(std::string_view bytes);
    std::string ExportText() const; // the .reg file's bytes
    NTSTATUS SaveTo(const std::filesystem::path& file) const;
    NTSTATUS Save(); // to File(); STATUS_INVALID_DEVICE_REQUEST when no file is set
    // Save() when something changed since the last save and a file is set.
    NTSTATUS Flush();
    bool Dirty() const;

private:
    // The ...Locked helpers run with mutex_ held.
    NTSTATUS CheckKey(const KeyRef& key) const;
    NTSTATUS OpenLocked(const KeyRef& base, std::u16string_view path, KeyRef* key) const;
    NTSTATUS CreateLocked(const KeyRef& base, std::u16string_view path, bool isVolatile,
                          bool createParents, KeyRef* key, bool* created);
    NTSTATUS DeleteLocked(const KeyRef& key, bool tree);
    void SetValueLocked(Key& key, std::u16string_view name, ULONG type, std::vector<BYTE> data);
    bool DeleteValueLocked(Key& key, std::u16string_view name);
    // Runs operation(key) under the lock on a live key, then flushes as configured.
    template <typename Operation>
    NTSTATUS Change(const KeyRef& key, Operation&& operation);
    void Changed(Key& key); // call with mutex_ held
    void AfterChange();     // call without mutex_
    LONGLONG Now() const;

    mutable std::mutex mutex_;
    KeyRef machine_, users_, classes_, currentUser_;
    std::function<LONGLONG()> clock_;
    std::filesystem::path file_;
    RegistryFlush flush_ = RegistryFlush::OnDemand;
    unsigned long long changes_ = 0;
    unsigned long long savedChanges_ = 0;
    mutable std::mutex saveMutex_; // serialises file writes
};

// The registry the kernel and Win32 routines use: the one the machine installed, else a
// process-wide in-memory store.
RegistryStore& CurrentRegistry();
// Installs a store (null goes back to the process-wide one). The caller keeps it alive.
void SetCurrentRegistry(RegistryStore* store);

} // namespace platform::kernel
