#include "diag/main_frame.h"

#include <cstring>

#include "diag/about_dlg.h"
#include "diag/open_driver.h"
#include "diag/spy_module.h"
#include "lib/wn/wn_string.h"
#include "platform/win32/dbt.h"
#include "zentor_status.h"

ZentorSpyDriver* gOpenDriver = nullptr;

namespace {

constexpr UINT kTreeIconIds[MainFrame::kTreeIcons] = {
    IDI_TREE_OBJECT,     IDI_TREE_TRACE_MASK, IDI_TREE_ASIO_HOST,   IDI_TREE_IN_STREAM,
    IDI_TREE_OUT_STREAM, IDI_TREE_PORT,       IDI_TREE_UNCONNECTED, IDI_TREE_DRIVER_INFO};

constexpr const WCHAR* kStateTexts[] = {
    u"Streaming state: Undefined",  u"Streaming state: Down",    u"Streaming state: Ready",
    u"Streaming state: Prepared",   u"Streaming state: Running", u"Streaming state: Error",
    u"Streaming state: Unsupported"};

} // namespace

MainFrame::MainFrame()
    : WtlRegistrySetting<MainFrame>(kSettingsKey),
      snapshot_(std::make_unique<ZENTOR_STATISTICS>()) {}

// The tree's image list goes with the frame (the tree window is gone by then).
MainFrame::~MainFrame() {
    if (gOpenDriver == &driver_)
        gOpenDriver = nullptr;
    if (!images_.IsNull())
        images_.Destroy();
}

BOOL MainFrame::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL MainFrame::OnIdle() {
    UIUpdateToolBar();
    return FALSE;
}

LRESULT MainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    CreateBars();
    m_hWndClient = splitter_.Create(m_hWnd, rcDefault, nullptr,
                                    WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    UpdateLayout();
    splitter_.SetSplitterPos(kSplitterPos);
    LoadTreeIcons();
    CreateFixedForms();
    OpenDriver();
    UpdateFixedNodes();
    notifications_.AddForWindow(m_hWnd, ZENTOR_INTERFACE_GUID);
    Load(false);
    selection_.ShowWindow(SW_SHOW);
    splitter_.SetSplitterPane(SPLIT_PANE_LEFT, selection_);
    timer_ = SetTimer(kTimerId, kTimerPeriodMs);
    UpdateStatusBar();
    if (CMessageLoop* loop = _Module.GetMessageLoop()) {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }
    Refresh();
    return 0;
}

// The menu drawn as a command bar (with the toolbar's images beside its items) in a rebar;
// the status bar with the streaming state and sample rate panes.
void MainFrame::CreateBars() {
    HWND bar = commandBar_.Create(m_hWnd, rcDefault, nullptr, ATL_SIMPLE_CMDBAR_PANE_STYLE);
    commandBar_.AttachMenu(GetMenu());
    commandBar_.LoadImages(IDR_MAINFRAME);
    SetMenu(nullptr);
    CreateSimpleReBar(ATL_SIMPLE_REBAR_NOBORDER_STYLE | RBS_BANDBORDERS);
    AddSimpleReBarBand(bar);
    ModifyStyle(WS_CLIPCHILDREN, 0);
    WCHAR ready[64] = {};
    ::LoadStringW(platform::gui::wtl::ResourceInstance(), ATL_IDS_IDLEMESSAGE, ready, 64);
    m_hWndStatusBar = statusBar_.Create(m_hWnd, ready);
    int panes[] = {ID_DEFAULT_PANE, kStatePane, kRatePane};
    statusBar_.SetPanes(panes, 3, false);
    statusBar_.SetPaneWidth(kStatePane, 170);
    statusBar_.SetPaneWidth(kRatePane, 190);
}

void MainFrame::LoadTreeIcons() {
    images_.Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 2);
    for (int i = 0; i < kTreeIcons; ++i) {
        HICON icon = static_cast<HICON>(::LoadImageW(platform::gui::wtl::ResourceInstance(),
                                                     MAKEINTRESOURCEW(kTreeIconIds[i]), IMAGE_ICON,
                                                     16, 16, LR_DEFAULTCOLOR));
        treeIcons_[i] = images_.AddIcon(icon);
        if (icon != nullptr)
            ::DestroyIcon(icon);
    }
    selection_.SetImages(images_.m_hImageList);
}

void MainFrame::CreateFixedForms() {
    noDevice_.Create(splitter_);
    selection_.Create(splitter_);
    traceMask_.Create(splitter_);
    releaseText_.Create(splitter_);
    driverInfo_.Create(splitter_);
}

LRESULT MainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    CloseDriver();
    if (timer_ != 0)
        KillTimer(kTimerId);
    timer_ = 0;
    notifications_.RemoveAll();
    UpdateFixedNodes();
    if (CMessageLoop* loop = _Module.GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    if ((GetStyle() & (WS_CHILD | WS_POPUP)) == 0)
        ::PostQuitMessage(1);
    handled = FALSE;
    return 0;
}

LRESULT MainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize = POINT{550, 550};
    return 0;
}

LRESULT MainFrame::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != kTimerId) {
        handled = FALSE;
        return 0;
    }
    if (FormBase* selected = selection_.SelectedForm())
        selected->OnTick();
    Refresh();
    UpdateStatusBar();
    return 0;
}

LRESULT MainFrame::OnDeviceChange(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return TRUE;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    if (header->dbch_size <= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
        record->dbcc_name[0] == 0)
        return TRUE;
    bool changed = false;
    if (wParam == DBT_DEVICEARRIVAL) {
        OpenDriver();
        if (gOpenDriver != nullptr)
            driver_.RefreshDevices(&changed);
    } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        if (gOpenDriver != nullptr) {
            driver_.RefreshDevices(&changed);
            if (driver_.Devices().Count() == 0)
                CloseDriver();
        }
    } else {
        return TRUE;
    }
    UpdateFixedNodes();
    UpdateStatusBar();
    return TRUE;
}

LRESULT MainFrame::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
    Save();
    handled = FALSE;
    return 0;
}

LRESULT MainFrame::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if ((wParam & 0xFFF0) == SC_MINIMIZE)
        Save();
    handled = FALSE;
    return 0;
}

LRESULT MainFrame::OnSelChanged(int, LPNMHDR header, BOOL&) {
    const auto* change = reinterpret_cast<const NMTREEVIEWW*>(header);
    if (change->itemNew.hItem == nullptr)
        return 0;
    auto* form = reinterpret_cast<FormBase*>(selection_.Tree().GetItemData(change->itemNew.hItem));
    if (form == nullptr)
        return 0;
    form->UpdateView();
    ShowForm(form);
    return 0;
}

// Reads once with the clear flag and drops what it read: the forms show the counters from
// zero at the next refresh, which follows at once.
LRESULT MainFrame::OnClearStatistics(WORD, WORD, HWND, BOOL&) {
    if (gOpenDriver != nullptr) {
        auto scratch = std::make_unique<ZENTOR_STATISTICS>();
        driver_.GetStatistics(scratch.get(), true);
    }
    Refresh();
    UpdateStatusBar();
    return 0;
}

LRESULT MainFrame::OnAbout(WORD, WORD, HWND, BOOL&) {
    CAboutDlg dialog;
    dialog.DoModal(::GetActiveWindow());
    return 0;
}

LRESULT MainFrame::OnExit(WORD, WORD, HWND, BOOL&) {
    PostMessage(WM_CLOSE);
    return 0;
}

void MainFrame::OpenDriver() {
    if (gOpenDriver != nullptr)
        return;
    DWORD error = driver_.Open(ZENTOR_INTERFACE_GUID_STRING, false, false);
    if (error != 0) {
        WCHAR guid[160] = {};
        LoadInterfaceGuidResource(guid, 160);
        if (guid[0] != 0)
            error = driver_.Open(guid, false, false);
    }
    if (error == 0) {
        gOpenDriver = &driver_;
        forceRebuild_ = true;
        return;
    }
    WCHAR text[320] = {};
    WnCopyString(text, kNoDeviceText, 320);
    if (error == ZENTOR_STATUS_VERSION_MISMATCH) {
        WCHAR mismatch[160] = {};
        WnFormatString(mismatch, 160,
                       u"\n\tThe current driver version is not supported by this application."
                       u"\n\tExpected driver version is %u.%u.%u.",
                       1u, 35u, 16u);
        WnAppendString(text, mismatch, 320);
    }
    noDevice_.SetText(text);
}

void MainFrame::CloseDriver() {
    driver_.Close();
    gOpenDriver = nullptr;
}

void MainFrame::Refresh() {
    if (gOpenDriver == nullptr)
        return;
    auto fresh = std::make_unique<ZENTOR_STATISTICS>();
    if (driver_.GetStatistics(fresh.get(), false) != 0)
        return;
    const bool generation = fresh->ConfigurationGeneration != snapshot_->ConfigurationGeneration;
    const bool hosts = fresh->AsioHostsCount != snapshot_->AsioHostsCount;
    const bool clients = fresh->MidiInClientsCount != snapshot_->MidiInClientsCount ||
                         fresh->MidiOutClientsCount != snapshot_->MidiOutClientsCount;
    // In place: the statistics forms' rows point into this copy.
    std::memcpy(snapshot_.get(), fresh.get(), sizeof(ZENTOR_STATISTICS));
    if (generation || forceRebuild_) {
        forceRebuild_ = false;
        RebuildTree();
        RebuildMidiClients();
    } else {
        if (hosts)
            RebuildAsioHosts();
        if (clients)
            RebuildMidiClients();
    }
    if (current_ != nullptr && current_->WantsStatistics())
        current_->TakeStatistics(snapshot_.get());
}

void MainFrame::TakeSnapshot(const ZENTOR_STATISTICS& snapshot) {
    std::memcpy(snapshot_.get(), &snapshot, sizeof(ZENTOR_STATISTICS));
    RebuildTree();
    RebuildMidiClients();
    if (current_ != nullptr && current_->WantsStatistics())
        current_->TakeStatistics(snapshot_.get());
}

void MainFrame::UpdateStatusBar() {
    if (gOpenDriver == nullptr) {
        statusBar_.SetPaneText(kStatePane, u"Driver not available.");
        statusBar_.SetPaneText(kRatePane, u"");
        return;
    }
    ZENTOR_STREAMING_STATE state{};
    if (driver_.GetStreamingState(&state) != 0) {
        statusBar_.SetPaneText(kStatePane, u"Streaming state unknown");
        statusBar_.SetPaneText(kRatePane, u"Current sampling rate: unknown");
        return;
    }
    if (state.State < sizeof kStateTexts / sizeof kStateTexts[0])
        statusBar_.SetPaneText(kStatePane, kStateTexts[state.State]);
    WCHAR rate[64] = {};
    WnFormatString(rate, 64, u"Current sampling rate: %u.%03u kHz", state.CurrentRate / 1000,
                   state.CurrentRate % 1000);
    statusBar_.SetPaneText(kRatePane, rate);
}

void MainFrame::UpdateFixedNodes() {
    CTreeViewCtrl& tree = selection_.Tree();
    if (gOpenDriver != nullptr) {
        if (!selection_.HasNode(&driverInfo_))
            selection_.AddNode(u"DriverInfo", &driverInfo_, nullptr, treeIcons_[kIconDriverInfo]);
        FormBase* traceNode = &releaseText_;
        FormBase* otherNode = &traceMask_;
        if (driver_.IsDebugBuild())
            std::swap(traceNode, otherNode);
        selection_.RemoveNode(otherNode);
        if (!selection_.HasNode(traceNode))
            selection_.AddNode(u"Trace Mask", traceNode, nullptr, treeIcons_[kIconTraceMask]);
        Refresh();
        tree.EnableWindow(TRUE);
        selection_.SelectFirstRoot();
        return;
    }
    if (tree.m_hWnd != nullptr)
        tree.EnableWindow(FALSE);
    DestroySnapshotForms();
    selection_.RemoveNode(&driverInfo_);
    selection_.RemoveNode(&traceMask_);
    selection_.RemoveNode(&releaseText_);
    ShowForm(&noDevice_);
}

void MainFrame::ShowForm(FormBase* form) {
    if (current_ != nullptr && current_ != form)
        current_->Hide();
    form->Show();
    splitter_.SetSplitterPane(SPLIT_PANE_RIGHT, form->GetWindow());
    current_ = form;
    form->OnResize();
    // Inside a rebuild the refresh that runs it hands the form its values at its end.
    if (rebuilding_ == 0)
        Refresh();
}

void LoadInterfaceGuidResource(WCHAR* buffer, size_t units) {
    if (units == 0)
        return;
    buffer[0] = 0;
    HMODULE module = ::GetModuleHandleW(nullptr);
    if (module == nullptr) {
        wprintf(u"Could not load this module, last error: %u\n", ::GetLastError());
        return;
    }
    HRSRC found = ::FindResourceW(module, u"DRV_IFACE_GUID_RESOURCE", RT_RCDATA);
    if (found == nullptr) {
        wprintf(u"Could not find resource, last error: %u\n", ::GetLastError());
        return;
    }
    const DWORD size = ::SizeofResource(module, found);
    if (size == 0) {
        wprintf(u"Could not got size of resource, last error: %u\n", ::GetLastError());
        return;
    }
    HGLOBAL loaded = ::LoadResource(module, found);
    if (loaded == nullptr) {
        wprintf(u"Could not load resource, last error: %u\n", ::GetLastError());
        return;
    }
    const void* bytes = ::LockResource(loaded);
    if (bytes == nullptr) {
        wprintf(u"Could not lock resource, last error: %u\n", ::GetLastError());
        return;
    }
    // The text must leave room for its terminator.
    const size_t room = (units - 1) * sizeof(WCHAR);
    if (size > room) {
        wprintf(u"Size of out buffer %u less than size of resource %u\n",
                static_cast<unsigned>(room), size);
        return;
    }
    std::memcpy(buffer, bytes, size);
    buffer[size / sizeof(WCHAR)] = 0;
}
