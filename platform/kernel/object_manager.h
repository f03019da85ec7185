// The object manager's records: every kernel object (device, driver, file, event, mutant,
// semaphore, process, thread, and the objects behind registry and file handles) has a header
// with its type, its reference and handle counts and its name. Bodies are found from their
// pointer through a table, so a pointer that is no live object is caught, and a body freed
// a while ago is still recognised as freed.
//
// The last reference runs the type's Delete procedure and frees the body; when it goes above
// APC_LEVEL, deletion is deferred to a system worker thread (as Windows does), so Delete
// procedures always run at PASSIVE_LEVEL.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kernel/ob.h"

namespace platform::kernel {

class ObjectDirectory;

struct ObjectHeader {
    LONG_PTR pointerCount = 0; // references, handles included (manager lock)
    LONG_PTR handleCount = 0;  // open handles in every process (manager lock)
    POBJECT_TYPE type = nullptr;
    PVOID body = nullptr;
    SIZE_T bodySize = 0;
    std::function<void()> release; // returns the body's memory
    // Naming (namespace lock).
    std::u16string name; // the name within its directory; empty when unnamed
    ObjectDirectory* directory = nullptr;
    bool permanent = false; // the name stays when the last handle closes
};

class ObjectManager {
public:
    ObjectManager() = default;
    // At process exit: returns what is still alive without running type procedures.
    ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    // A new object with `size` zeroed bytes of body owned by the manager, or with a body owned
    // elsewhere (`release` runs after the type's Delete). The caller holds one reference.
    PVOID Create(POBJECT_TYPE type, SIZE_T size);
    PVOID Adopt(POBJECT_TYPE type, PVOID body, SIZE_T size, std::function<void()> release);

    // The live header of a body, or null (never stops). `freed` tells whether the pointer
    // was an object that has been freed. Each thread remembers the last few bodies it found
    // and answers them again without the lock until any object is deleted.
    ObjectHeader* Find(const void* body, bool* freed = nullptr) const;
    // The live header of a body; stops the machine (naming `routine`) when it is none.
    ObjectHeader* Require(const void* body, const char* routine) const;

    LONG_PTR Reference(ObjectHeader* header);
    // False (nothing changed) when the object is already being deleted.
    bool TryReference(ObjectHeader* header);
    LONG_PTR Dereference(ObjectHeader* header);
    void AddHandle(ObjectHeader* header);
    // Returns the handles left.
    LONG_PTR RemoveHandle(ObjectHeader* header);
    LONG_PTR PointerCount(const ObjectHeader* header) const;
    LONG_PTR HandleCount(const ObjectHeader* header) const;

    // Runs deletions deferred from above APC_LEVEL (system worker, and kernel teardown).
    void RunDeferredDeletes();
    std::size_t LiveCount() const;
    // Live objects of a type.
    std::vector<PVOID> LiveObjects(POBJECT_TYPE type) const;

private:
    void Delete(ObjectHeader* header);
    void Insert(ObjectHeader* header);

    ObjectHeader* FindLocked(const void* body, bool* freed) const;

    mutable std::mutex mutex_;
    std::unordered_map<const void*, ObjectHeader*> live_;
    // Counts the bodies taken out of live_: a thread's remembered finds hold while it stands.
    std::atomic<ULONGLONG> removals_{0};
    std::unordered_set<const void*> freed_;
    std::vector<ObjectHeader*> deferred_;
    bool deferredQueued_ = false;
};

// The process-wide object manager.
ObjectManager& Objects();

// A body's header for routines that take object pointers: stops the machine with the routine
// named when the pointer is no live object (or names a freed one).
ObjectHeader* ObjectOf(const void* body, const char* routine);

// Object types of the stand-in beyond the WDM ones: a type for the registry keys and files
// of the Zw routines (their bodies hold a HandleObject), and symbolic links.
extern OBJECT_TYPE HostedObjectType;

// Maps generic rights to the type's specific ones.
ACCESS_MASK MapGenericAccess(POBJECT_TYPE type, ACCESS_MASK desired);

} // namespace platform::kernel
