// The table of GDI objects: every device context, bitmap, brush, pen, font, region and
// icon lives here under a handle. A handle carries its kind and a generation, so a stale or
// foreign handle is refused instead of reaching a reused slot. All GDI state is guarded by
// one lock (GdiLock); the routines take it, and the objects they touch stay valid while it is
// held.
#pragma once

#include <memory>
#include <mutex>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::gdi {

enum class ObjectKind : BYTE { Dc = 1, Bitmap, Brush, Pen, Font, Region, Icon };

class Object {
public:
    explicit Object(ObjectKind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectKind Kind() const { return kind_; }
    // Stock objects are never deleted; DeleteObject on one succeeds without effect.
    bool stock = false;
    // How many device-context states (current or saved) refer to the object; a referenced
    // object cannot be deleted.
    int references = 0;

private:
    ObjectKind kind_;
};

std::recursive_mutex& GdiLock();
using GdiGuard = std::lock_guard<std::recursive_mutex>;

// Enters an object; the handle is never null. Callers hold the lock.
void* InsertObject(std::unique_ptr<Object> object);
// The object of a handle of that kind, or null for a null, stale or foreign handle.
Object* FindObject(const void* handle, ObjectKind kind);
// Any object, whatever its kind.
Object* FindAnyObject(const void* handle);
// Removes and destroys the object; false when the handle names none.
bool RemoveObject(const void* handle);
// How many objects of a kind exist (stock objects included).
std::size_t CountObjects(ObjectKind kind);

template <class T>
T* Find(const void* handle) {
    return static_cast<T*>(FindObject(handle, T::kKind));
}

} // namespace platform::gui::gdi
