// A form that shows one fixed text: the no-device text and, for a driver built without
// tracing, the text under "Trace Mask".
#pragma once

#include <string>

#include "diag/form_base.h"
#include "diag/res/resource.h"

class FormStaticText : public FormBaseImpl<FormStaticText> {
public:
    enum { IDD = IDD_STATIC_TEXT };

    explicit FormStaticText(const WCHAR* text) : text_(text) {}

    // Replaces the text; shown at once when the window exists.
    void SetText(const WCHAR* text);
    const std::u16string& Text() const { return text_; }

    LRESULT OnInitForm() override;

    BEGIN_DLGRESIZE_MAP(FormStaticText)
    DLGRESIZE_CONTROL(IDC_STATIC_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormStaticText)
    CHAIN_MSG_MAP(FormBaseImpl<FormStaticText>)
    CHAIN_MSG_MAP(CDialogResize<FormStaticText>)
    END_MSG_MAP()

private:
    std::u16string text_;
    HWND static_ = nullptr;
};
