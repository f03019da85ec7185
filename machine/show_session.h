// tools/show: the whole machine on real time with the display, for a person. A fresh emulated
// interface is plugged, the driver, the device control service and the ASIO driver are
// installed, and the named program is started as Windows would start it; its windows show as
// X windows and take the person's mouse and keyboard. When the program's last window has
// closed (or the program has ended) the machine shuts down. Without an X display it says
// what to do.
//
// The program is an image of the machine by file name ("QuintaraUSB.exe"), or "demo": a small
// program of the GUI platform (a frame with an icon, a menu, a slider, buttons, a combo box).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace machine {

// Arguments: [--close-after MS] PROGRAM [ARGUMENTS...]; answers the exit code (2 without a
// display or program).
int RunShow(std::vector<std::string> args, std::ostream& out);

} // namespace machine
