#include "platform/kernel/handle_table.h"

#include <new>

#include "platform/kernel/object_namespace.h"
#include "platform/kernel/process.h"
#include "platform/kernel/rtl_handles.h"

namespace platform::kernel {
namespace {

// Kernel handles have the top bit set; the low two bits are always clear.
constexpr ULONG_PTR kKernelHandleBase = 0xFFFFFFFF80000000ull;

struct Hosted {
    std::shared_ptr<HandleObject> object;
};

void DeleteHosted(PVOID body) {
    static_cast<Hosted*>(body)->~Hosted();
}

} // namespace

OBJECT_TYPE HostedObjectType = {
    "Hosted", 0xFFFFFFFF, {0, 0, 0, 0}, nullptr, DeleteHosted, nullptr,
};

bool HandleTable::IsKernelHandle(HANDLE handle) {
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    return value >= kKernelHandleBase && value < 0xFFFFFFFFFFFFFFF0ull;
}

HANDLE HandleTable::Insert(ObjectHeader* object, ACCESS_MASK granted, ULONG attributes) {
    Objects().AddHandle(object);
    std::lock_guard lock(mutex_);
    const ULONG_PTR value = (kernel_ ? kKernelHandleBase : 0) + 4 * next_++;
    entries_.emplace(value, Entry{object, granted, attributes});
    return reinterpret_cast<HANDLE>(value);
}

HANDLE HandleTable::Insert(std::shared_ptr<HandleObject> object, ACCESS_MASK granted) {
    PVOID body = Objects().Create(&HostedObjectType, sizeof(Hosted));
    new (body) Hosted{std::move(object)};
    ObjectHeader* header = Objects().Find(body);
    const HANDLE handle = Insert(header, granted);
    Objects().Dereference(header);
    return handle;
}

ObjectHeader* HandleTable::Reference(HANDLE handle, ACCESS_MASK* granted, ULONG* attributes) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == entries_.end())
        return nullptr;
    if (granted != nullptr)
        *granted = found->second.granted;
    if (attributes != nullptr)
        *attributes = found->second.attributes;
    Objects().Reference(found->second.object);
    return found->second.object;
}

std::shared_ptr<HandleObject> HostedObjectOf(const ObjectHeader* object) {
    if (object->type != &HostedObjectType)
        return nullptr;
    return static_cast<Hosted*>(object->body)->object;
}

ObjectHeader* HandleTable::Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == entries_.end())
        return nullptr;
    ObjectHeader* object = found->second.object;
    entries_.erase(found);
    return object;
}

std::vector<HANDLE> HandleTable::Handles() const {
    std::lock_guard lock(mutex_);
    std::vector<HANDLE> handles;
    for (const auto& [value, entry] : entries_)
        handles.push_back(reinterpret_cast<HANDLE>(value));
    return handles;
}

std::size_t HandleTable::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void CloseObjectHandle(PEPROCESS process, ObjectHeader* object) {
    const LONG_PTR left = Objects().RemoveHandle(object);
    if (object->type->Close != nullptr) {
        ProcessAttach attach(process);
        object->type->Close(process, object->body, static_cast<ULONG_PTR>(left));
    }
    if (left == 0 && !object->permanent && object->directory != nullptr)
        if (ObjectNamespace* names = CurrentNamespace())
            names->Remove(object);
    Objects().Dereference(object);
}

} // namespace platform::kernel
