// The diagnostics tool's frame: the menu as a command bar in a rebar, a three-pane status bar
// (state, streaming state, sample rate) and a splitter with the object tree on the left and one
// form on the right. It opens the driver at start and at each device arrival, closes it when
// the last device goes, reads a statistics snapshot every second and rebuilds the tree from it
// when the driver's configuration changed (whole) or ASIO hosts or MIDI clients came or went
// (those nodes only).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "diag/form_driver_info.h"
#include "diag/form_empty.h"
#include "diag/form_selection.h"
#include "diag/form_static_text.h"
#include "diag/form_statistics.h"
#include "diag/form_trace_mask.h"
#include "diag/spy_guids.h"
#include "diag/wtl_registry_setting.h"
#include "diag/zentor_spy_driver.h"
#include "lib/wn/wn_device_notification_list.h"
#include "platform/gui/wtl/atlctrlw.h"
#include "platform/gui/wtl/atlframe.h"
#include "platform/gui/wtl/atlsplit.h"

class MainFrame : public WtlRegistrySetting<MainFrame>,
                  public CFrameWindowImpl<MainFrame>,
                  public CUpdateUI<MainFrame>,
                  public CMessageFilter,
                  public CIdleHandler {
public:
    DECLARE_FRAME_WND_CLASS_EX(ZENTORSPY_INSTANCE_GUID_STRING, IDR_MAINFRAME,
                               CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    static constexpr UINT_PTR kTimerId = 1111;
    static constexpr UINT kTimerPeriodMs = 1000;
    static constexpr int kSplitterPos = 210;
    static constexpr int kStatePane = 1200;
    static constexpr int kRatePane = 1201;
    static constexpr const WCHAR* kSettingsKey = u"Software\\Halvenor\\ZENTOR\\spy";
    static constexpr const WCHAR* kNoDeviceText = u"\n\n\n\tThere is no ZENTOR device connected.";
    static constexpr const WCHAR* kReleaseBuildText =
        u"\n\n\n\tThe release build of the ZENTOR driver does not support tracing.\n\tTo get "
        u"trace messages, use a debug build.";

    // The tree's icons, in the order they are loaded into its image list.
    enum TreeIcon {
        kIconObject,
        kIconTraceMask,
        kIconAsioHost,
        kIconInStream,
        kIconOutStream,
        kIconPort,
        kIconUnconnected,
        kIconDriverInfo,
        kTreeIcons
    };

    MainFrame();
    ~MainFrame();

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnIdle() override;

    BEGIN_UPDATE_UI_MAP(MainFrame)
    END_UPDATE_UI_MAP()

    BEGIN_MSG_MAP(MainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_DEVICECHANGE, OnDeviceChange)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    NOTIFY_HANDLER(IDC_TREE, TVN_SELCHANGEDW, OnSelChanged)
    COMMAND_ID_HANDLER(ID_CLEAR_STATISTICS, OnClearStatistics)
    COMMAND_ID_HANDLER(ID_APP_ABOUT, OnAbout)
    COMMAND_ID_HANDLER(ID_APP_EXIT, OnExit)
    CHAIN_MSG_MAP(CUpdateUI<MainFrame>)
    CHAIN_MSG_MAP(CFrameWindowImpl<MainFrame>)
    END_MSG_MAP()

    // What tests and the demo look at.
    FormSelection& Selection() { return selection_; }
    FormBase* CurrentForm() const { return current_; }
    FormStaticText& NoDeviceForm() { return noDevice_; }
    FormStaticText& ReleaseBuildForm() { return releaseText_; }
    FormTraceMask& TraceMaskForm() { return traceMask_; }
    FormDriverInfo& DriverInfoForm() { return driverInfo_; }
    const ZENTOR_STATISTICS& Snapshot() const { return *snapshot_; }
    HWND StatusBar() const { return statusBar_.m_hWnd; }
    CCommandBarCtrl& CommandBar() { return commandBar_; }
    CSplitterWindow& Splitter() { return splitter_; }
    size_t FullRebuilds() const { return fullRebuilds_; }

    // Takes `snapshot` as the frame's copy and rebuilds the whole tree from it, as after a
    // change of the driver's configuration.
    void TakeSnapshot(const ZENTOR_STATISTICS& snapshot);

    // The tree builder's operations.
    void RebuildTree();
    void RebuildAsioHosts();
    void RebuildMidiClients();
    void DestroySnapshotForms();

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled);
    LRESULT OnDeviceChange(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
    LRESULT OnSelChanged(int, LPNMHDR header, BOOL&);
    LRESULT OnClearStatistics(WORD, WORD, HWND, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnExit(WORD, WORD, HWND, BOOL&);

    void CreateBars();
    void LoadTreeIcons();
    void CreateFixedForms();
    // The driver: opened under the built-in interface GUID, else under the one in the
    // program's resources; the no-device text says why when neither opens.
    void OpenDriver();
    void CloseDriver();
    void Refresh();
    void UpdateStatusBar();
    void UpdateFixedNodes();
    void ShowForm(FormBase* form);

    // Tree building.
    template <class Form>
    Form* MakeForm(std::vector<std::unique_ptr<FormStatistics>>& list, const void* record);
    template <class Form>
    void DestroyForm(std::unique_ptr<Form>& form);
    template <class Form>
    void DestroyForms(std::vector<std::unique_ptr<Form>>& forms);
    void DestroyDeviceForms();
    void AddStreams();
    void AddPorts(bool input);
    void AddDeframers();
    void AddGroups();
    void AddChannels(int group);
    void AddMidiPorts(bool input);

    ZentorSpyDriver driver_;
    CMultiPaneStatusBarCtrl statusBar_;
    CCommandBarCtrl commandBar_;
    CSplitterWindow splitter_;
    FormStaticText noDevice_{u""};
    FormSelection selection_;
    FormTraceMask traceMask_;
    FormStaticText releaseText_{kReleaseBuildText};
    FormDriverInfo driverInfo_;
    std::unique_ptr<ZENTOR_STATISTICS> snapshot_;
    bool forceRebuild_ = false;
    CImageList images_;
    int treeIcons_[kTreeIcons] = {};
    std::vector<std::unique_ptr<FormStatisticsDevice>> deviceForms_;
    std::vector<std::unique_ptr<FormStatistics>> objectForms_;
    std::vector<std::unique_ptr<FormStatistics>> midiClientForms_;
    std::vector<std::unique_ptr<FormStatistics>> asioHostForms_;
    std::map<ULONGLONG, FormStatisticsDevice*> devices_;
    std::map<ULONGLONG, FormStatistics*> midiPorts_;
    std::map<ULONGLONG, FormStatistics*> hwPorts_;
    FormBase* current_ = nullptr;
    UINT_PTR timer_ = 0;
    WnDeviceNotificationList notifications_;
    int rebuilding_ = 0;
    size_t fullRebuilds_ = 0;
};

// Reads the interface GUID string of the program's resources into `buffer` (`units` UTF-16
// units); an empty string, and one line on the console saying why, when it cannot be read or
// does not fit with its terminator.
void LoadInterfaceGuidResource(WCHAR* buffer, size_t units);
