// Window classes and the atoms that name classes and registered window messages. A class is
// found as Windows finds it: a local class of the calling process registered by the same
// module, then a global class (CS_GLOBALCLASS) of the process, then a system class. Names
// are case-insensitive. Guarded by the window manager's lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/window.h"
#include "platform/gui/winuser.h"

namespace platform::gui {

class ClassTable {
public:
    // A name given as MAKEINTATOM(atom) or as a string; empty for a null or an unknown atom.
    std::u16string NameOf(LPCWSTR nameOrAtom) const;

    // 0 or ERROR_CLASS_ALREADY_EXISTS; *atom receives the class's atom. `processId` 0
    // registers a system class.
    DWORD Register(const WNDCLASSEXW& description, ULONG processId, ATOM* atom);
    // 0, ERROR_CLASS_DOES_NOT_EXIST or ERROR_CLASS_HAS_WINDOWS.
    DWORD Unregister(LPCWSTR nameOrAtom, HINSTANCE instance, ULONG processId);
    std::shared_ptr<WindowClass> Find(LPCWSTR nameOrAtom, HINSTANCE instance,
                                      ULONG processId) const;
    // Drops the classes of processes that have ended.
    void ForgetProcesses(const std::function<bool(ULONG processId)>& ended);

    // Atoms of registered window messages and class names: the same name gives the same
    // value, from 0xC000 up; 0 when the table is full.
    ATOM AddAtom(std::u16string_view name);

private:
    std::vector<std::shared_ptr<WindowClass>> classes_;
    std::vector<std::u16string> atoms_; // atom 0xC000 + index
};

} // namespace platform::gui
