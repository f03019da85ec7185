// Message boxes for tests: every MessageBoxW call is recorded, and a script may answer the
// box (it gets the box shown and painted, so it can look at it first).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/dialogs/winuser_dialogs.h"

namespace platform::gui::dialogs {

struct MessageBoxCall {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    int answer = 0; // what MessageBoxW returned
};

// The script gets the box window and the call, and returns the id of the button to choose,
// or 0 to leave the box to its own message loop. Null: no script.
using MessageBoxScript = std::function<int(HWND box, const MessageBoxCall& call)>;
void SetMessageBoxScript(MessageBoxScript script);
// The calls so far (of every program of the process), and forgetting them.
std::vector<MessageBoxCall> MessageBoxCalls();
void ClearMessageBoxCalls();

} // namespace platform::gui::dialogs
