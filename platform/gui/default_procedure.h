// The window manager's own default handling of messages (DefWindowProcW), installed in the
// handler table every window manager starts with; layers replace or chain these handlers.
#pragma once

#include "platform/gui/windef.h"

namespace platform::gui {

class WindowManager;
struct Window;

void InstallCoreDefaults(WindowManager& manager);
// The icon the caption shows: the small icon WM_SETICON gave, else the big one, else the
// class's small icon, else the class's icon. The caller holds the manager's lock.
HICON CaptionIconOf(const Window& window);

} // namespace platform::gui
