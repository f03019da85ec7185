#include "diag/form_static_text.h"

void FormStaticText::SetText(const WCHAR* text) {
    text_ = text;
    if (static_ != nullptr && ::IsWindow(static_))
        ::SetWindowTextW(static_, text_.c_str());
}

LRESULT FormStaticText::OnInitForm() {
    static_ = GetDlgItem(IDC_STATIC_TEXT);
    ::SetWindowTextW(static_, text_.c_str());
    return 0;
}
