// The program's module: its instance and the message loop of its GUI thread.
#pragma once

#include "platform/gui/wtl/atlapp.h"

extern CAppModule _Module;
