#include "diag/form_trace_mask.h"

#include <string>

#include "diag/open_driver.h"
#include "lib/wn/wn_string.h"

namespace {

constexpr const char* kBitNames[32] = {
    "Fatal Errors, assertions",
    "Warnings",
    "Infos, Driver Entry/Unload",
    "Extra information",
    "Device and child devices PnP",
    "Power management",
    "IOCTL request dispatching",
    "",
    "Firmware and FPGA image download",
    "Command/Response message communication",
    "FPGA register access",
    "SPI transaction dump",
    "ASIO interface calls",
    "KS interface calls",
    "",
    "",
    "Streaming errors, SPDIF errors",
    "",
    "SPDIF IN/OUT sample dump",
    "",
    "ISO buffer and packet flow",
    "MIDI IN and OUT",
    "MIDI Data",
    "",
    "Streaming engine state transitions",
    "Streams state transitions",
    "",
    "",
    "DSD data",
    "",
    "",
    "Stream data dump",
};

constexpr int kBitColumnWidth = 40;

} // namespace

const char* FormTraceMask::BitName(unsigned bit) {
    return bit < 32 ? kBitNames[bit] : "";
}

LRESULT FormTraceMask::OnInitForm() {
    list_ = GetDlgItem(IDC_TRACE_MASK_LIST);
    group_ = GetDlgItem(IDC_TRACE_MASK_GROUP);
    button_ = GetDlgItem(IDC_SET_AS_DEFAULT);
    list_.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    list_.InsertColumn(0, u"Bit", LVCFMT_RIGHT, kBitColumnWidth);
    list_.InsertColumn(1, u"Trace Bit Description", LVCFMT_LEFT, 100);
    Fill();
    OnResize();
    return 0;
}

void FormTraceMask::OnResize() {
    if (list_.m_hWnd == nullptr)
        return;
    RECT client{};
    list_.GetClientRect(&client);
    list_.SetColumnWidth(0, kBitColumnWidth);
    list_.SetColumnWidth(1, client.right - kBitColumnWidth);
}

void FormTraceMask::UpdateView() {
    if (gOpenDriver != nullptr && list_.m_hWnd != nullptr)
        Fill();
}

// The rows are made with the boxes as the driver's mask has them; the changes this makes to
// the boxes are not written back.
void FormTraceMask::Fill() {
    filling_ = true;
    list_.DeleteAllItems();
    ULONG mask = 0;
    if (gOpenDriver != nullptr)
        gOpenDriver->GetTraceMask(mask);
    for (unsigned bit = 0; bit < 32; ++bit) {
        WCHAR number[8] = {};
        WnFormatString(number, 8, u"%2u", bit);
        const int row = list_.InsertItem(static_cast<int>(bit), number);
        const std::string name = BitName(bit);
        const std::u16string wide(name.begin(), name.end());
        list_.SetItemText(row, 1, wide.c_str());
        list_.SetItemData(row, static_cast<DWORD_PTR>(1u << bit));
        list_.SetCheckState(row, (mask >> bit) & 1);
    }
    filling_ = false;
}

// A box that changed: the driver's mask is read and written back with the row's bit as the
// box now says; nothing happens while the mask cannot be read.
LRESULT FormTraceMask::OnItemChanged(int, LPNMHDR header, BOOL&) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if (filling_ || gOpenDriver == nullptr || !(change->uChanged & LVIF_STATE) ||
        ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) == 0)
        return 0;
    ULONG mask = 0;
    if (gOpenDriver->GetTraceMask(mask) != 0)
        return 0;
    const ULONG bit = static_cast<ULONG>(list_.GetItemData(change->iItem));
    if (list_.GetCheckState(change->iItem))
        mask |= bit;
    else
        mask &= ~bit;
    gOpenDriver->SetTraceMask(mask);
    return 0;
}

LRESULT FormTraceMask::OnSetAsDefault(WORD, WORD, HWND, BOOL&) {
    if (gOpenDriver != nullptr)
        gOpenDriver->SaveTraceMask();
    return 0;
}
