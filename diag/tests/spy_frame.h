// Inside a program with the tool's resources: the tool's frame made and shown as its entry
// point makes it (its module and message loop), `body` run with it, then closed.
#pragma once

#include <functional>

#include "diag/main_frame.h"
#include "platform/win32/image_registry.h"

namespace spy_test {

// The program image of the tool's code under another name, for tests that make the frame
// themselves: "C:\Test\spyframe.exe" with the tool's resources.
inline constexpr char16_t kFrameProgram[] = u"spyframe.exe";
platform::win32::Image FrameProgramImage();

void RunFrame(const std::function<void(MainFrame&)>& body);
// Handles every message waiting on the calling thread.
void Pump();

} // namespace spy_test
