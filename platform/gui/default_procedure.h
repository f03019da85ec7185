// The window manager's own default handling of messages (DefWindowProcW), installed in the
// handler table every window manager starts with; layers replace or chain these handlers.
#pragma once

namespace platform::gui {

class WindowManager;

void InstallCoreDefaults(WindowManager& manager);

} // namespace platform::gui
