#include "diag/form_driver_info.h"

#include "diag/open_driver.h"
#include "lib/wn/wn_string.h"

LRESULT FormDriverInfo::OnInitForm() {
    text_ = GetDlgItem(IDC_DRIVER_INFO_TEXT);
    return 0;
}

void FormDriverInfo::UpdateView() {
    if (gOpenDriver == nullptr || text_ == nullptr)
        return;
    ZENTOR_DRIVER_INFO info{};
    WCHAR text[256] = {};
    if (gOpenDriver->GetDriverInfo(&info) == 0)
        WnFormatString(text, 256,
                       u"\nDriver version: \t  %u.%u.%u\nBuild type: \t  %s build\n\n"
                       u"Interface version: %u.%u\n",
                       info.DriverMajor, info.DriverMinor, info.DriverBuild,
                       (info.Flags & 1) ? u"debug" : u"release", info.InterfaceMajor,
                       info.InterfaceMinor);
    ::SetWindowTextW(text_, text);
}
