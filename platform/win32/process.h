// The C run time's thread routines.
#pragma once

#include <cstdint>

#include "platform/win32/minwindef.h"

using _beginthreadex_proc_type = unsigned (*)(void* argument);

// A thread of the calling program (see CreateThread). Returns its handle, or 0 with errno and
// the last error set.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              _beginthreadex_proc_type start_address, void* arglist,
                              unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);
