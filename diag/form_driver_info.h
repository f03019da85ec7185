// The "DriverInfo" form: the driver's version, build type and interface version.
#pragma once

#include "diag/form_base.h"
#include "diag/res/resource.h"

class FormDriverInfo : public FormBaseImpl<FormDriverInfo> {
public:
    enum { IDD = IDD_DRIVER_INFO };

    LRESULT OnInitForm() override;
    // Reads the driver information again (an empty text when it cannot be read).
    void UpdateView() override;

    BEGIN_DLGRESIZE_MAP(FormDriverInfo)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormDriverInfo)
    CHAIN_MSG_MAP(FormBaseImpl<FormDriverInfo>)
    CHAIN_MSG_MAP(CDialogResize<FormDriverInfo>)
    END_MSG_MAP()

private:
    HWND text_ = nullptr;
};
