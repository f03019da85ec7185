// The GUI platform's own demonstration program for tools/show ("qxshowdemo.exe"): a frame
// window with its icon, a system menu, a right-click menu, a slider, a combo box, a check box
// and a button that opens a message box. It stands in until the system's GUI programs exist.
#pragma once

#include "platform/win32/user_process.h"

namespace machine {

inline constexpr char16_t kShowDemoImage[] = u"qxshowdemo.exe";
// The program's image, to register with a machine.
platform::win32::Image ShowDemoImage();

} // namespace machine
