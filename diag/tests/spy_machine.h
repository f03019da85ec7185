// The diagnostics tool in a machine with the real driver, a stand-in service, the ASIO driver
// and an emulated interface: the tool runs as the program "zentorspy.exe", and helper programs
// look at its windows and act on them as a person at the screen would (clicks, a menu choice).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asio/tests/asio_machine.h"
#include "diag/main_frame.h"
#include "machine/spy_view.h"

namespace spy_test {

using Node = machine::SpyNode;

class SpyMachineTest : public asio_test::AsioMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the tool (command line `arguments`); true once its frame is shown.
    bool StartSpy(std::u16string_view arguments = {});
    // Closes the tool's frame as File > Exit would and waits for the program's end; its exit
    // code (0xDEAD when it did not end).
    DWORD CloseSpy();
    // Runs `look` in a helper program with the tool's frame (null when none runs).
    void Look(const std::function<void(HWND frame)>& look);
    // Asks `answered` (run in a helper program) every 100 ms until it is true or `ms` passed.
    bool WaitFor(const std::function<bool(HWND frame)>& answered, LONGLONG ms = 3000);

    // What a person sees, read from the windows (inside a helper program).
    static std::vector<Node> TreeNodes(HWND frame);
    static std::vector<std::u16string> Labels(HWND frame);
    static HWND Tree(HWND frame);
    static std::u16string StatusText(HWND frame, int pane);
    // The form shown in the right pane (a visible dialog of the splitter other than the tree's).
    static HWND RightForm(HWND frame);
    static std::u16string ControlText(HWND form, int id);
    // The rows of the shown statistics form: name (without the leading blank) and value.
    static std::vector<std::pair<std::u16string, std::u16string>> Rows(HWND frame);
    static std::u16string Value(HWND frame, std::u16string_view name);
    // Whether the value of the named row is drawn in the highlight colour.
    static bool ValueIsRed(HWND frame, std::u16string_view name);
    // A click of the left button at a window's client point.
    static void Click(HWND window, POINT client);
    // Selects a tree node by clicking its label.
    static bool ClickNode(HWND frame, std::u16string_view label);
    // Opens the command bar's menu `index` with a click and chooses `command` in it.
    static void ChooseFromMenu(HWND frame, int index, UINT command);

    std::shared_ptr<platform::win32::Process> spy_;
};

} // namespace spy_test
