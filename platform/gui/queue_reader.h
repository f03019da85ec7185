// Taking messages from the calling thread's queue in Windows' order: sent messages (handled
// on the spot), posted messages, input, the quit message, WM_PAINT, WM_TIMER.
#pragma once

#include <optional>

#include "platform/gui/window_manager.h"

namespace platform::gui {

struct MessageFilter {
    HWND hwnd = nullptr; // null: any; (HWND)-1: thread messages only; else the window and
                         // its children
    UINT first = 0;      // 0 and 0: every message
    UINT last = 0;
    UINT types = 0; // PM_QS_* bits >> 16; 0: every kind
};

// Takes (or with `remove` false, copies) the next message matching the filter. Messages other
// threads sent are handled first. False when nothing matches. Lock held; it is given back
// while sent messages are handled.
bool TakeMessage(WindowManager& manager, WindowManager::Guard& guard,
                 const std::shared_ptr<ThreadQueue>& queue, const MessageFilter& filter,
                 bool remove, MSG* out);

// Marks the timers that are due (their WM_TIMER is then waiting); returns the scheduler time
// of the next expiry of a timer not yet due, none when there is none.
std::optional<LONGLONG> UpdateTimers(ThreadQueue& queue);

// QS_* bits of what waits in the queue now.
DWORD WaitingBits(WindowManager& manager, ThreadQueue& queue);

} // namespace platform::gui
