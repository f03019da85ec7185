#include "platform/kernel/object_manager.h"

#include <cstring>
#include <new>

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

constexpr std::size_t kFreedMemory = 1 << 16;
constexpr std::align_val_t kBodyAlignment{16};

// Deletion deferred from above APC_LEVEL runs on a system worker.
IO_WORKITEM gDeferredItem{};

VOID RunDeferred(PDEVICE_OBJECT, PVOID) {
    Objects().RunDeferredDeletes();
}

} // namespace

ObjectManager& Objects() {
    static ObjectManager manager;
    return manager;
}

ObjectHeader* ObjectOf(const void* body, const char* routine) {
    return Objects().Require(body, routine);
}

ACCESS_MASK MapGenericAccess(POBJECT_TYPE type, ACCESS_MASK desired) {
    ACCESS_MASK mapped =
        desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (type == nullptr)
        return mapped;
    if (desired & GENERIC_READ)
        mapped |= type->Mapping.GenericRead;
    if (desired & GENERIC_WRITE)
        mapped |= type->Mapping.GenericWrite;
    if (desired & GENERIC_EXECUTE)
        mapped |= type->Mapping.GenericExecute;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        mapped |= type->Mapping.GenericAll;
    return mapped;
}

ObjectManager::~ObjectManager() {
    for (auto& [body, header] : live_) {
        if (header->release)
            header->release();
        delete header;
    }
}

void ObjectManager::Insert(ObjectHeader* header) {
    std::lock_guard lock(mutex_);
    live_[header->body] = header;
    freed_.erase(header->body);
}

PVOID ObjectManager::Create(POBJECT_TYPE type, SIZE_T size) {
    void* body = ::operator new(size == 0 ? 1 : size, kBodyAlignment);
    std::memset(body, 0, size);
    auto* header = new ObjectHeader;
    header->pointerCount = 1;
    header->type = type;
    header->body = body;
    header->bodySize = size;
    header->release = [body] { ::operator delete(body, kBodyAlignment); };
    Insert(header);
    return body;
}

PVOID ObjectManager::Adopt(POBJECT_TYPE type, PVOID body, SIZE_T size,
                           std::function<void()> release) {
    auto* header = new ObjectHeader;
    header->pointerCount = 1;
    header->type = type;
    header->body = body;
    header->bodySize = size;
    header->release = std::move(release);
    Insert(header);
    return body;
}

namespace {

// The bodies a thread found last, valid while no object has been deleted since.
struct RememberedFinds {
    static constexpr std::size_t kCount = 4;
    const ObjectManager* manager = nullptr;
    ULONGLONG removals = 0;
    const void* bodies[kCount] = {};
    ObjectHeader* headers[kCount] = {};
    std::size_t next = 0;
};
thread_local constinit RememberedFinds tFinds;

} // namespace

ObjectHeader* ObjectManager::Find(const void* body, bool* freed) const {
    RememberedFinds& finds = tFinds;
    const ULONGLONG removals = removals_.load(std::memory_order_acquire);
    if (finds.manager == this && finds.removals == removals) {
        for (std::size_t i = 0; i < RememberedFinds::kCount; ++i)
            if (finds.bodies[i] == body && body != nullptr) {
                if (freed != nullptr)
                    *freed = false;
                return finds.headers[i];
            }
    } else {
        finds = RememberedFinds{this, removals};
    }
    ObjectHeader* header = FindLocked(body, freed);
    if (header != nullptr) {
        finds.bodies[finds.next] = body;
        finds.headers[finds.next] = header;
        finds.next = (finds.next + 1) % RememberedFinds::kCount;
    }
    return header;
}

ObjectHeader* ObjectManager::FindLocked(const void* body, bool* freed) const {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(body);
    if (freed != nullptr)
        *freed = found == live_.end() && freed_.count(body) != 0;
    return found == live_.end() ? nullptr : found->second;
}

ObjectHeader* ObjectManager::Require(const void* body, const char* routine) const {
    bool freed = false;
    ObjectHeader* header = Find(body, &freed);
    if (header == nullptr) {
        if (freed)
            VerifierStop("OBJECT_USED_AFTER_FREE",
                         "%s on object %p, which was freed when its last reference went", routine,
                         body);
        VerifierStop("INVALID_OBJECT_POINTER", "%s on %p, which is no object", routine, body);
    }
    return header;
}

LONG_PTR ObjectManager::Reference(ObjectHeader* header) {
    std::lock_guard lock(mutex_);
    if (header->pointerCount <= 0)
        VerifierStop("OBJECT_REFERENCE_AFTER_DELETE",
                     "a %s object %p is referenced while its last reference is going",
                     header->type->Name, header->body);
    return ++header->pointerCount;
}

bool ObjectManager::TryReference(ObjectHeader* header) {
    std::lock_guard lock(mutex_);
    if (header->pointerCount <= 0)
        return false;
    ++header->pointerCount;
    return true;
}

LONG_PTR ObjectManager::Dereference(ObjectHeader* header) {
    LONG_PTR left;
    {
        std::lock_guard lock(mutex_);
        left = --header->pointerCount;
        if (left < 0)
            VerifierStop("OBJECT_REFERENCE_UNDERFLOW",
                         "a %s object %p is dereferenced once more than it was referenced",
                         header->type->Name, header->body);
        if (left > 0)
            return left;
        if (header->handleCount != 0)
            VerifierStop("OBJECT_REFERENCE_UNDERFLOW",
                         "the last reference of a %s object %p goes while %ld handle(s) are open",
                         header->type->Name, header->body, static_cast<long>(header->handleCount));
        if (KeGetCurrentIrql() > APC_LEVEL) {
            Kernel* kernel = Kernel::TryCurrent();
            if (kernel != nullptr) {
                deferred_.push_back(header);
                if (!deferredQueued_) {
                    deferredQueued_ = true;
                    kernel->Work().Queue(&gDeferredItem, RunDeferred, DelayedWorkQueue, nullptr);
                }
                return 0;
            }
        }
    }
    Delete(header);
    return 0;
}

void ObjectManager::RunDeferredDeletes() {
    std::vector<ObjectHeader*> headers;
    {
        std::lock_guard lock(mutex_);
        headers.swap(deferred_);
        deferredQueued_ = false;
    }
    for (ObjectHeader* header : headers)
        Delete(header);
}

void ObjectManager::Delete(ObjectHeader* header) {
    if (header->directory != nullptr)
        if (ObjectNamespace* names = CurrentNamespace())
            names->Remove(header);
    if (header->type->Delete != nullptr)
        header->type->Delete(header->body);
    if (Kernel* kernel = Kernel::TryCurrent())
        kernel->CheckFreedBlock(header->body, header->bodySize);
    {
        std::lock_guard lock(mutex_);
        live_.erase(header->body);
        removals_.fetch_add(1, std::memory_order_release);
        if (freed_.size() >= kFreedMemory)
            freed_.clear();
        freed_.insert(header->body);
    }
    if (header->release)
        header->release();
    delete header;
}

void ObjectManager::AddHandle(ObjectHeader* header) {
    std::lock_guard lock(mutex_);
    if (header->pointerCount <= 0)
        VerifierStop("OBJECT_REFERENCE_AFTER_DELETE",
                     "a handle is opened to a %s object %p being deleted", header->type->Name,
                     header->body);
    ++header->handleCount;
    ++header->pointerCount;
}

LONG_PTR ObjectManager::RemoveHandle(ObjectHeader* header) {
    std::lock_guard lock(mutex_);
    return --header->handleCount;
}

LONG_PTR ObjectManager::PointerCount(const ObjectHeader* header) const {
    std::lock_guard lock(mutex_);
    return header->pointerCount;
}

LONG_PTR ObjectManager::HandleCount(const ObjectHeader* header) const {
    std::lock_guard lock(mutex_);
    return header->handleCount;
}

std::size_t ObjectManager::LiveCount() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

std::vector<PVOID> ObjectManager::LiveObjects(POBJECT_TYPE type) const {
    std::lock_guard lock(mutex_);
    std::vector<PVOID> objects;
    for (const auto& [body, header] : live_)
        if (header->type == type)
            objects.push_back(header->body);
    return objects;
}

} // namespace platform::kernel
