#include "platform/gui/controls/controls_layer.h"

#include "platform/gui/controls/button.h"
#include "platform/gui/controls/combo_box.h"
#include "platform/gui/controls/commctrl_styles.h"
#include "platform/gui/controls/edit_control.h"
#include "platform/gui/controls/list_box.h"
#include "platform/gui/controls/list_view.h"
#include "platform/gui/controls/rebar.h"
#include "platform/gui/controls/rich_edit.h"
#include "platform/gui/controls/static_control.h"
#include "platform/gui/controls/status_bar.h"
#include "platform/gui/controls/tab_control.h"
#include "platform/gui/controls/toolbar.h"
#include "platform/gui/controls/tooltip.h"
#include "platform/gui/controls/trackbar.h"
#include "platform/gui/controls/tree_view.h"
#include "platform/gui/gdi/icons.h"

namespace platform::gui::controls {

ControlsLayer::ControlsLayer(WindowManager& manager) : manager_(manager) {
    RegisterSystemClass(manager, WC_BUTTONW, ButtonProc,
                        CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
    RegisterSystemClass(manager, WC_STATICW, StaticProc, CS_DBLCLKS | CS_PARENTDC, IDC_ARROW);
    RegisterSystemClass(manager, WC_EDITW, EditProc, CS_DBLCLKS | CS_PARENTDC, IDC_IBEAM);
    RegisterSystemClass(manager, WC_LISTBOXW, ListBoxProc, CS_DBLCLKS | CS_PARENTDC, IDC_ARROW);
    RegisterSystemClass(manager, WC_COMBOBOXW, ComboBoxProc, CS_DBLCLKS | CS_PARENTDC, IDC_ARROW);
    RegisterSystemClass(manager, u"ComboLBox", ComboListProc, CS_DBLCLKS | CS_SAVEBITS, IDC_ARROW);
    RegisterSystemClass(manager, TRACKBAR_CLASSW, TrackbarProc, CS_DBLCLKS, IDC_ARROW);
    RegisterSystemClass(manager, STATUSCLASSNAMEW, StatusBarProc, CS_DBLCLKS | CS_VREDRAW,
                        IDC_ARROW);
    RegisterSystemClass(manager, WC_TABCONTROLW, TabControlProc, CS_DBLCLKS | CS_PARENTDC,
                        IDC_ARROW);
    RegisterSystemClass(manager, WC_TREEVIEWW, TreeViewProc, CS_DBLCLKS, IDC_ARROW);
    RegisterSystemClass(manager, WC_LISTVIEWW, ListViewProc, CS_DBLCLKS, IDC_ARROW);
    RegisterSystemClass(manager, TOOLTIPS_CLASSW, TooltipProc, CS_DBLCLKS | CS_SAVEBITS, IDC_ARROW);
    RegisterSystemClass(manager, TOOLBARCLASSNAMEW, ToolbarProc, CS_DBLCLKS, IDC_ARROW);
    RegisterSystemClass(manager, REBARCLASSNAMEW, RebarProc, CS_DBLCLKS, IDC_ARROW);
    // The rich-edit classes, whichever character set the program names.
    for (LPCWSTR name : {RICHEDIT_CLASSW, RICHEDIT_CLASSA})
        RegisterSystemClass(manager, name, RichEditProc, CS_DBLCLKS, IDC_IBEAM);
}

ControlsLayer::~ControlsLayer() {
    for (LPCWSTR name : {WC_BUTTONW, WC_STATICW, WC_EDITW, WC_LISTBOXW, WC_COMBOBOXW, u"ComboLBox",
                         TRACKBAR_CLASSW, WC_TABCONTROLW, STATUSCLASSNAMEW, WC_TREEVIEWW,
                         WC_LISTVIEWW, TOOLTIPS_CLASSW, TOOLBARCLASSNAMEW, REBARCLASSNAMEW,
                         RICHEDIT_CLASSW, RICHEDIT_CLASSA})
        UnregisterSystemClass(manager_, name);
}

} // namespace platform::gui::controls
