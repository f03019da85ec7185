#include "diag/form_statistics.h"

#include <string>

#include "diag/form_empty.h"

LRESULT FormStatistics::OnInitForm() {
    group_ = GetDlgItem(IDC_STATISTICS_GROUP);
    description_ = GetDlgItem(IDC_DESCRIPTION);
    list_ = GetDlgItem(IDC_STATISTICS_LIST);
    InitView();
    return 0;
}

void FormStatistics::InitView() {
    FillList();
    ResetDescription();
}

void FormStatistics::ResetDescription() {
    ::SetWindowTextW(description_, kPrompt);
}

void FormStatistics::FillList() {
    list_.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    list_.InsertColumn(0, u"", LVCFMT_LEFT);
    list_.InsertColumn(1, u"", LVCFMT_RIGHT);
    int index = 0;
    for (const auto& row : Items()) {
        const int at = list_.InsertItem(index++, row->Name().c_str());
        list_.SetItemData(at, reinterpret_cast<DWORD_PTR>(row.get()));
    }
    OnResize();
}

void FormStatistics::RedrawValues() {
    if (list_.m_hWnd == nullptr)
        return;
    const int count = list_.GetItemCount();
    for (int i = 0; i < count; ++i)
        if (const ListItem* row = RowAt(i))
            list_.SetItemText(i, 1, row->Text().c_str());
}

// Three fifths for the names, two for the values.
void FormStatistics::OnResize() {
    if (list_.m_hWnd == nullptr)
        return;
    RECT client{};
    list_.GetClientRect(&client);
    if (client.right == 0)
        return;
    list_.SetColumnWidth(0, client.right * 3 / 5);
    list_.SetColumnWidth(1, client.right * 2 / 5);
}

const ListItem* FormStatistics::RowAt(int index) const {
    return reinterpret_cast<const ListItem*>(list_.GetItemData(index));
}

LRESULT FormStatistics::OnItemChanged(int, LPNMHDR, BOOL&) {
    const int selected = list_.GetNextItem(-1, LVNI_SELECTED);
    const ListItem* row = selected >= 0 ? RowAt(selected) : nullptr;
    ::SetWindowTextW(description_, row != nullptr ? row->Description().c_str() : kPrompt);
    return 0;
}

// The value column of each row in the row's colour, the names in black.
LRESULT FormStatistics::OnCustomDraw(int, LPNMHDR header, BOOL&) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const auto* row = reinterpret_cast<const ListItem*>(draw->nmcd.lItemlParam);
        draw->clrText = draw->iSubItem == 1 && row != nullptr ? row->Colour() : 0;
        return CDRF_NEWFONT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

LRESULT FormStatistics::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (list_.m_hWnd != nullptr)
        list_.DeleteAllItems();
    handled = FALSE;
    return 0;
}

FormStatisticsDevice::FormStatisticsDevice(const void* record) : FormStatistics(record) {
    AppendDeviceRows(*this, record);
}

FormStatisticsDevice::~FormStatisticsDevice() = default;
