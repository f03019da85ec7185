// A statistics form: the counters of one record of the snapshot as a two-column list (name,
// value), separator rows between groups, error counters that are not zero in the highlight
// colour, and below the list the selected counter's description. The rows point into the
// frame's snapshot copy, so a redraw shows the current values. One subclass per record kind,
// differing only in the rows their constructor appends.
#pragma once

#include <memory>

#include "diag/form_base.h"
#include "diag/res/resource.h"
#include "diag/statistics_rows.h"

class FormEmpty;

class FormStatistics : public FormBaseImpl<FormStatistics>, public ListItemContainer {
public:
    enum { IDD = IDD_STATISTICS };
    static constexpr const WCHAR* kPrompt = u"Please select a counter to show its description.";

    explicit FormStatistics(const void* record) : record_(record) {}
    virtual ~FormStatistics() = default;

    const void* Record() const { return record_; }

    virtual void InitView();
    virtual void ResetDescription();
    virtual void FillList();
    virtual void RedrawValues();

    LRESULT OnInitForm() override;
    void OnResize() override;
    bool WantsStatistics() override { return true; }
    void TakeStatistics(const ZENTOR_STATISTICS*) override { RedrawValues(); }

    BEGIN_DLGRESIZE_MAP(FormStatistics)
    DLGRESIZE_CONTROL(IDC_STATISTICS_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DESCRIPTION, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(IDC_STATISTICS_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormStatistics)
    NOTIFY_HANDLER(IDC_STATISTICS_LIST, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(IDC_STATISTICS_LIST, NM_CUSTOMDRAW, OnCustomDraw)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(FormBaseImpl<FormStatistics>)
    CHAIN_MSG_MAP(CDialogResize<FormStatistics>)
    END_MSG_MAP()

protected:
    const ListItem* RowAt(int index) const;

    const void* record_;
    HWND group_ = nullptr;
    HWND description_ = nullptr;
    CListViewCtrl list_;

private:
    LRESULT OnItemChanged(int, LPNMHDR header, BOOL&);
    LRESULT OnCustomDraw(int, LPNMHDR header, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
};

// The record kinds' forms.
#define QX_STATISTICS_FORM(Name, Append)                                                           \
    class Name : public FormStatistics {                                                           \
    public:                                                                                        \
        explicit Name(const void* record) : FormStatistics(record) { Append(*this, record); }      \
    };

QX_STATISTICS_FORM(FormStatisticsIsoStream, AppendIsoStreamRows)
QX_STATISTICS_FORM(FormStatisticsIsoStreamOut, AppendIsoStreamRows)
QX_STATISTICS_FORM(FormStatisticsIsoStreamIn, AppendIsoStreamInRows)
QX_STATISTICS_FORM(FormStatisticsSpdifDeframer, AppendSpdifDeframerRows)
QX_STATISTICS_FORM(FormStatisticsHwPort, AppendHwPortRows)
QX_STATISTICS_FORM(FormStatisticsPortChannel, AppendPortChannelRows)
QX_STATISTICS_FORM(FormStatisticsAsioChannel, AppendAsioChannelRows)
QX_STATISTICS_FORM(FormStatisticsSoundDevice, AppendSoundDeviceRows)
QX_STATISTICS_FORM(FormStatisticsMidiPortIn, AppendMidiPortInRows)
QX_STATISTICS_FORM(FormStatisticsMidiPortOut, AppendMidiPortOutRows)
QX_STATISTICS_FORM(FormStatisticsMidiClientIn, AppendMidiClientInRows)
QX_STATISTICS_FORM(FormStatisticsMidiClientOut, AppendMidiClientOutRows)
QX_STATISTICS_FORM(FormStatisticsAsioHost, AppendAsioHostRows)

#undef QX_STATISTICS_FORM

// A device's form also holds the forms of its four group nodes.
class FormStatisticsDevice : public FormStatistics {
public:
    enum Group { kAsioIn, kAsioOut, kSoundIn, kSoundOut, kGroups };

    explicit FormStatisticsDevice(const void* record);
    ~FormStatisticsDevice() override;

    // The group forms, made and destroyed by the tree builder.
    std::unique_ptr<FormEmpty>& GroupForm(int group) { return groups_[group]; }

private:
    std::unique_ptr<FormEmpty> groups_[kGroups];
};
