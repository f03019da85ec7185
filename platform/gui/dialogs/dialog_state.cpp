// The dialog layer's data on dialog windows.
#include "platform/gui/dialogs/dialog_state.h"

#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::dialogs {

namespace {
constexpr auto kSlot = static_cast<std::size_t>(WindowLayer::Dialog);
}

// The font is released at WM_NCDESTROY (DefDlgProcW), outside the window manager's lock that
// is held here; a window dropped without its messages leaves it to the program's end.
DialogState::~DialogState() = default;

DialogState* StateOf(HWND hwnd) {
    WindowManager* manager = WindowManager::TryCurrent();
    if (manager == nullptr)
        return nullptr;
    auto guard = manager->Lock();
    Window* window = manager->FindLocked(hwnd);
    return window != nullptr ? static_cast<DialogState*>(window->layers[kSlot].get()) : nullptr;
}

DialogState* AttachState(HWND hwnd) {
    WindowManager& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (window == nullptr)
        return nullptr;
    if (!window->layers[kSlot])
        window->layers[kSlot] = std::make_unique<DialogState>();
    return static_cast<DialogState*>(window->layers[kSlot].get());
}

} // namespace platform::gui::dialogs
