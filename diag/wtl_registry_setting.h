// Mixed into a frame window class: keeps the frame's position and size under a key below
// HKEY_CURRENT_USER, read when the frame starts and written when it closes or is minimised.
#pragma once

#include <string>

#include "diag/window_position.h"

template <class T>
class WtlRegistrySetting {
public:
    explicit WtlRegistrySetting(const WCHAR* keyPath) : keyPath_(keyPath) {}
    virtual ~WtlRegistrySetting() = default;

    // Places the frame at the kept rectangle, shown (or hidden), above the other windows;
    // without kept values it stays where it was made.
    void Load(bool hidden) {
        RECT rect{};
        if (!ReadWindowPosition(keyPath_.c_str(), &rect))
            return;
        static_cast<T*>(this)->SetWindowPos(nullptr, &rect,
                                            hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW);
    }
    // Keeps the frame's rectangle, unless the frame is minimised.
    void Save() {
        T* frame = static_cast<T*>(this);
        if (frame->IsIconic())
            return;
        RECT rect{};
        frame->GetWindowRect(&rect);
        WriteWindowPosition(keyPath_.c_str(), ClampToScreen(rect));
    }

private:
    std::u16string keyPath_;
};
