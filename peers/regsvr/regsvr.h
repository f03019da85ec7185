// A registration tool as Windows has it: "regsvr32 [/u] [/s] <library>" loads the library,
// calls its DllRegisterServer (or, with /u, DllUnregisterServer) and says how that went on its
// console (nothing with /s). Exit codes: 0 done, 1 bad arguments, 3 the library did not load,
// 4 it has no such export, 5 the export reported a failure.
#pragma once

#include "platform/win32/image_registry.h"

namespace peers::regsvr {

inline constexpr char16_t kRegsvrPath[] = u"C:\\Windows\\System32\\regsvr32.exe";

int RegsvrMain(int argc, WCHAR** argv);
platform::win32::Image RegsvrImage();

} // namespace peers::regsvr
