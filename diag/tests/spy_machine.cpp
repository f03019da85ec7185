#include "diag/tests/spy_machine.h"

#include <cstring>

#include "diag/tests/spy_frame.h"
#include "diag/zentorspy_image.h"
#include "platform/gui/capture/capture.h"

namespace spy_test {

namespace {

void Mouse(POINT screen, DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi =
        MOUSEINPUT{screen.x, screen.y, 0, flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
    ::SendInput(1, &in, sizeof(INPUT));
}

} // namespace

void SpyMachineTest::SetUp() {
    AsioMachineTest::SetUp();
    machine_->RegisterProgramImage(ZentorSpyImage());
    machine_->RegisterProgramImage(FrameProgramImage());
}

void SpyMachineTest::TearDown() {
    if (spy_ != nullptr && !spy_->Exited())
        CloseSpy();
    spy_.reset();
    platform::gui::dialogs::SetPopupMenuScript(nullptr);
    AsioMachineTest::TearDown();
}

bool SpyMachineTest::StartSpy(std::u16string_view arguments) {
    if (machine_->StartProcess(u"zentorspy.exe", arguments, &spy_) != 0)
        return false;
    return WaitFor([](HWND frame) { return frame != nullptr && ::IsWindowVisible(frame); });
}

DWORD SpyMachineTest::CloseSpy() {
    if (spy_ == nullptr)
        return 0xDEAD;
    Look([](HWND frame) {
        if (frame != nullptr)
            ::PostMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
    });
    if (!RunUntil([&] { return spy_->Exited(); }, 5000))
        return 0xDEAD;
    return spy_->ExitCode();
}

void SpyMachineTest::Look(const std::function<void(HWND frame)>& look) {
    Run(u"look.exe", [&] {
        look(machine::FindSpyFrame());
        return 0u;
    });
}

bool SpyMachineTest::WaitFor(const std::function<bool(HWND frame)>& answered, LONGLONG ms) {
    const LONGLONG end = NowMs() + ms;
    for (;;) {
        bool yes = false;
        Look([&](HWND frame) { yes = answered(frame); });
        if (yes)
            return true;
        if (NowMs() >= end)
            return false;
        machine_->RunFor(100);
    }
}

HWND SpyMachineTest::Tree(HWND frame) {
    return machine::SpyTree(frame);
}

std::vector<Node> SpyMachineTest::TreeNodes(HWND frame) {
    return machine::SpyTreeNodes(frame);
}

std::vector<std::u16string> SpyMachineTest::Labels(HWND frame) {
    std::vector<std::u16string> labels;
    for (const Node& node : TreeNodes(frame))
        labels.push_back(node.label);
    return labels;
}

std::u16string SpyMachineTest::StatusText(HWND frame, int pane) {
    return machine::SpyStatusText(frame, pane);
}

HWND SpyMachineTest::RightForm(HWND frame) {
    return machine::SpyRightForm(frame);
}

std::u16string SpyMachineTest::ControlText(HWND form, int id) {
    WCHAR text[512] = {};
    ::GetWindowTextW(::GetDlgItem(form, id), text, 512);
    return text;
}

std::vector<std::pair<std::u16string, std::u16string>> SpyMachineTest::Rows(HWND frame) {
    return machine::SpyRows(frame);
}

std::u16string SpyMachineTest::Value(HWND frame, std::u16string_view name) {
    for (const auto& [row, value] : Rows(frame))
        if (row == name)
            return value;
    return u"(no row)";
}

bool SpyMachineTest::ValueIsRed(HWND frame, std::u16string_view name) {
    HWND list = ::GetDlgItem(RightForm(frame), IDC_STATISTICS_LIST);
    const auto rows = Rows(frame);
    int index = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == name)
            index = static_cast<int>(i);
    if (list == nullptr || index < 0)
        return false;
    ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
    ::UpdateWindow(list);
    RECT cell{};
    cell.top = 1; // the value column
    cell.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&cell));
    const auto capture = platform::gui::capture::CaptureWindow(list);
    if (capture == nullptr)
        return false;
    RECT window{};
    ::GetWindowRect(list, &window);
    POINT origin{0, 0};
    ::ClientToScreen(list, &origin);
    const int dx = origin.x - window.left, dy = origin.y - window.top;
    for (int y = cell.top; y < cell.bottom; ++y)
        for (int x = cell.left; x < cell.right; ++x) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= capture->Width() || py >= capture->Height())
                continue;
            const auto p = capture->Get(px, py);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r >= 200 && g <= 60 && b <= 110)
                return true;
        }
    return false;
}

void SpyMachineTest::Click(HWND window, POINT client) {
    ::ClientToScreen(window, &client);
    Mouse(client, MOUSEEVENTF_LEFTDOWN);
    Mouse(client, MOUSEEVENTF_LEFTUP);
}

bool SpyMachineTest::ClickNode(HWND frame, std::u16string_view label) {
    HWND tree = Tree(frame);
    HTREEITEM item = machine::SpyFindNode(frame, label);
    if (item == nullptr)
        return false;
    ::SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    RECT r{};
    std::memcpy(&r, &item, sizeof item);
    if (!::SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)))
        return false;
    Click(tree, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

void SpyMachineTest::ChooseFromMenu(HWND frame, int index, UINT command) {
    platform::gui::dialogs::SetPopupMenuScript(
        [command](HMENU, POINT, HWND) -> UINT { return command; });
    // The command bar is the rebar's band.
    HWND bar = ::GetWindow(::GetDlgItem(frame, ATL_IDW_TOOLBAR), GW_CHILD);
    RECT r{};
    ::SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    Click(bar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

} // namespace spy_test
