/*
 * Keeps GDI objects in one process-wide vector of slots and turns slot positions into handles that
 * can be checked. Inserting takes a freed slot or appends one, and lookups go through SlotOf,
 * which rebuilds the expected handle and compares it. Removing empties the slot, advances its
 * generation and puts it on the free list. The lock is recursive because routines that already
 * hold it call these functions, which take it again.
 */
#include "platform/gui/gdi/object_table.h"

#include <vector>

namespace platform::gui::gdi {
namespace {

// Handle value: generation (bits 24-31), kind (16-23), slot index + 1 (0-15).
constexpr std::uintptr_t kIndexMask = 0xFFFF;
// The low 16 bits hold index + 1, with 0 kept for no slot, so the last usable index is 65534.
constexpr std::size_t kMaxSlots = 0xFFFF;

struct Slot {
    std::unique_ptr<Object> object;
    BYTE generation = 1;
};

struct Table {
    std::vector<Slot> slots;
    std::vector<std::size_t> free;
};

Table& TheTable() {
    static Table table;
    return table;
}

// For example, index 4, kind Bitmap (2) and generation 1 give 0x01020005.
std::uintptr_t Encode(std::size_t index, ObjectKind kind, BYTE generation) {
    return (static_cast<std::uintptr_t>(generation) << 24) |
           (static_cast<std::uintptr_t>(kind) << 16) | (index + 1);
}

// The returned pointer lasts only until the vector grows. The objects are allocated separately and
// do not move.
Slot* SlotOf(const void* handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t index = value & kIndexMask;
    auto& table = TheTable();
    // Index 0 covers the null handle.
    if (index == 0 || index > table.slots.size() || (value >> 32) != 0)
        return nullptr;
    Slot& slot = table.slots[index - 1];
    if (!slot.object || Encode(index - 1, slot.object->Kind(), slot.generation) != value)
        return nullptr;
    return &slot;
}

} // namespace

std::recursive_mutex& GdiLock() {
    static std::recursive_mutex lock;
    return lock;
}

void* InsertObject(std::unique_ptr<Object> object) {
    GdiGuard guard(GdiLock());
    auto& table = TheTable();
    std::size_t index;
    if (!table.free.empty()) {
        index = table.free.back();
        table.free.pop_back();
    } else {
        // When the table is full the caller gets null and the object is destroyed.
        if (table.slots.size() >= kMaxSlots)
            return nullptr;
        index = table.slots.size();
        table.slots.emplace_back();
    }
    Slot& slot = table.slots[index];
    // Read the kind before the move, which leaves object empty.
    const ObjectKind kind = object->Kind();
    slot.object = std::move(object);
    return reinterpret_cast<void*>(Encode(index, kind, slot.generation));
}

Object* FindObject(const void* handle, ObjectKind kind) {
    Object* object = FindAnyObject(handle);
    return object && object->Kind() == kind ? object : nullptr;
}

Object* FindAnyObject(const void* handle) {
    GdiGuard guard(GdiLock());
    Slot* slot = SlotOf(handle);
    return slot ? slot->object.get() : nullptr;
}

bool RemoveObject(const void* handle) {
    GdiGuard guard(GdiLock());
    std::unique_ptr<Object> doomed; // destroyed under the lock: it may release others
    Slot* slot = SlotOf(handle);
    if (!slot)
        return false;
    doomed = std::move(slot->object);
    // Generations run from 1 to 255 and then return to 1, so old handles stop matching before the
    // slot is reused.
    slot->generation = static_cast<BYTE>(slot->generation == 0xFF ? 1 : slot->generation + 1);
    TheTable().free.push_back(static_cast<std::size_t>(slot - TheTable().slots.data()));
    return true;
}

std::size_t CountObjects(ObjectKind kind) {
    GdiGuard guard(GdiLock());
    std::size_t count = 0;
    for (const Slot& slot : TheTable().slots)
        if (slot.object && slot.object->Kind() == kind)
            ++count;
    return count;
}

} // namespace platform::gui::gdi
