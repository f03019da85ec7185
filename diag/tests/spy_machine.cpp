#include "diag/tests/spy_machine.h"

#include <cstring>

#include "diag/zentorspy_image.h"
#include "platform/gui/capture/capture.h"

std::span<const unsigned char> ZentorSpyResources();

namespace spy_test {

namespace {

std::u16string ClassOf(HWND window) {
    WCHAR name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The first descendant (depth first) whose class is `className`.
HWND FindByClass(HWND parent, std::u16string_view className) {
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == className)
            return child;
        if (HWND found = FindByClass(child, className))
            return found;
    }
    return nullptr;
}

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
    platform::win32::Image frameProgram;
    frameProgram.path = std::u16string(u"C:\\Test\\") + kFrameProgram;
    frameProgram.resources = ZentorSpyResources();
    machine_->RegisterProgramImage(frameProgram);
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
        look(::FindWindowW(ZENTORSPY_INSTANCE_GUID_STRING, nullptr));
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
    return frame != nullptr ? FindByClass(frame, WC_TREEVIEWW) : nullptr;
}

std::vector<Node> SpyMachineTest::TreeNodes(HWND frame) {
    std::vector<Node> nodes;
    HWND tree = Tree(frame);
    if (tree == nullptr)
        return nodes;
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
        for (; item != nullptr;
             item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                               reinterpret_cast<LPARAM>(item)))) {
            WCHAR text[128] = {};
            TVITEMW info{};
            info.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_HANDLE;
            info.hItem = item;
            info.pszText = text;
            info.cchTextMax = 128;
            ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
            nodes.push_back(Node{std::u16string(static_cast<size_t>(depth) * 2, u' ') + text,
                                 info.iImage, item});
            walk(reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                            reinterpret_cast<LPARAM>(item))),
                 depth + 1);
        }
    };
    walk(reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0);
    return nodes;
}

std::vector<std::u16string> SpyMachineTest::Labels(HWND frame) {
    std::vector<std::u16string> labels;
    for (const Node& node : TreeNodes(frame))
        labels.push_back(node.label);
    return labels;
}

std::u16string SpyMachineTest::StatusText(HWND frame, int pane) {
    WCHAR text[128] = {};
    HWND bar = ::GetDlgItem(frame, ATL_IDW_STATUS_BAR);
    ::SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(text));
    return text;
}

HWND SpyMachineTest::RightForm(HWND frame) {
    HWND tree = Tree(frame);
    if (tree == nullptr)
        return nullptr;
    HWND treeForm = ::GetParent(tree);
    HWND splitter = ::GetParent(treeForm);
    for (HWND child = ::GetWindow(splitter, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        if (child != treeForm && ::IsWindowVisible(child))
            return child;
    return nullptr;
}

std::u16string SpyMachineTest::ControlText(HWND form, int id) {
    WCHAR text[512] = {};
    ::GetWindowTextW(::GetDlgItem(form, id), text, 512);
    return text;
}

std::vector<std::pair<std::u16string, std::u16string>> SpyMachineTest::Rows(HWND frame) {
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    HWND list = ::GetDlgItem(RightForm(frame), IDC_STATISTICS_LIST);
    if (list == nullptr)
        return rows;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::u16string cells[2];
        for (int column = 0; column < 2; ++column) {
            WCHAR text[128] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 128;
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(&item));
            cells[column] = text;
        }
        if (!cells[0].empty() && cells[0][0] == u' ')
            cells[0].erase(0, 1);
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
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
    for (const Node& node : TreeNodes(frame)) {
        std::u16string_view text = node.label;
        text.remove_prefix(std::min(text.find_first_not_of(u' '), text.size()));
        if (text != label)
            continue;
        ::SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node.item));
        RECT r{};
        std::memcpy(&r, &node.item, sizeof node.item);
        if (!::SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)))
            return false;
        Click(tree, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        return true;
    }
    return false;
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
