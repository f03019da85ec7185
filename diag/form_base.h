// Every form of the right pane (and the tree form of the left one) behind one small interface,
// and the template the form classes derive from: a modeless child dialog of the program's
// resources whose controls follow its size by the form's resize map.
#pragma once

#include "platform/gui/wtl/atlapp.h"
#include "platform/gui/wtl/atlctrls.h"
#include "platform/gui/wtl/atlresize.h"
#include "zentor_statistics.h"

class FormBase {
public:
    virtual HWND GetWindow() = 0;
    // The form's own part of the dialog's initialisation.
    virtual LRESULT OnInitForm() { return 0; }
    // UpdateView, then shows the window.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // The form's window changed size (its controls have followed).
    virtual void OnResize() {}
    // The frame's one-second tick while the form is selected.
    virtual void OnTick() {}
    // A WM_TIMER of the form's own window.
    virtual void OnTimer(UINT_PTR) {}
    // Reloads what the form shows.
    virtual void UpdateView() = 0;
    virtual bool WantsStatistics() { return false; }
    // The frame's snapshot copy after a refresh.
    virtual void TakeStatistics(const ZENTOR_STATISTICS*) {}

protected:
    ~FormBase() = default;
};

template <class T>
class FormBaseImpl : public CDialogImpl<T>, public CDialogResize<T>, public FormBase {
public:
    HWND GetWindow() override { return this->m_hWnd; }
    void Show() override {
        UpdateView();
        this->ShowWindow(SW_SHOW);
    }
    void Hide() override { this->ShowWindow(SW_HIDE); }
    void UpdateView() override {}

    BEGIN_MSG_MAP(FormBaseImpl)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        this->DlgResize_Init(false, true, 0);
        this->ModifyStyleEx(0, WS_EX_CLIENTEDGE);
        return OnInitForm();
    }
    LRESULT OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    }
    // The controls follow the new size first, so that the form measures them as they are now
    // (a list's columns are laid out on the list's new width).
    LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
        CDialogResize<T>::OnSize(message, wParam, lParam, handled);
        OnResize();
        return 0;
    }
};
