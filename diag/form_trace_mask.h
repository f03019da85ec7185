// The trace mask of a driver built with tracing: one row with a check box per bit of the mask,
// written to the driver as the boxes change, and "Set as default" to keep it as the driver's
// default.
#pragma once

#include "diag/form_base.h"
#include "diag/res/resource.h"

class FormTraceMask : public FormBaseImpl<FormTraceMask> {
public:
    enum { IDD = IDD_TRACE_MASK };

    // The name of each bit of the mask ("" for the bits without one).
    static const char* BitName(unsigned bit);

    LRESULT OnInitForm() override;
    void OnResize() override;
    // Fills the list again while the driver is open.
    void UpdateView() override;

    BEGIN_DLGRESIZE_MAP(FormTraceMask)
    DLGRESIZE_CONTROL(IDC_TRACE_MASK_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_TRACE_MASK_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_SET_AS_DEFAULT, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormTraceMask)
    NOTIFY_HANDLER(IDC_TRACE_MASK_LIST, LVN_ITEMCHANGED, OnItemChanged)
    COMMAND_ID_HANDLER(IDC_SET_AS_DEFAULT, OnSetAsDefault)
    CHAIN_MSG_MAP(FormBaseImpl<FormTraceMask>)
    CHAIN_MSG_MAP(CDialogResize<FormTraceMask>)
    END_MSG_MAP()

private:
    void Fill();
    LRESULT OnItemChanged(int, LPNMHDR header, BOOL&);
    LRESULT OnSetAsDefault(WORD, WORD, HWND, BOOL&);

    CListViewCtrl list_;
    HWND group_ = nullptr;
    HWND button_ = nullptr;
    bool filling_ = false;
};
