#include "diag/form_selection.h"

LRESULT FormSelection::OnInitForm() {
    tree_ = GetDlgItem(IDC_TREE);
    tree_.SetImageList(images_, TVSIL_NORMAL);
    return 0;
}

HTREEITEM FormSelection::AddNode(const WCHAR* label, FormBase* form, FormBase* parent, int image) {
    HTREEITEM parentItem = parent != nullptr ? FindNode(parent) : nullptr;
    HTREEITEM item = tree_.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM,
                                      label, image, image, 0, 0, reinterpret_cast<LPARAM>(form),
                                      parentItem != nullptr ? parentItem : TVI_ROOT, TVI_LAST);
    if (item == nullptr)
        return nullptr;
    if (parentItem != nullptr)
        tree_.Expand(parentItem);
    nodes_[form] = item;
    tree_.UpdateWindow();
    tree_.Invalidate(TRUE);
    return item;
}

HTREEITEM FormSelection::FindNode(FormBase* form) const {
    const auto it = nodes_.find(form);
    return it != nodes_.end() ? it->second : nullptr;
}

void FormSelection::RemoveNode(FormBase* form) {
    const auto it = nodes_.find(form);
    if (it == nodes_.end())
        return;
    tree_.SetItemData(it->second, 0);
    tree_.DeleteItem(it->second);
    nodes_.erase(it);
}

FormBase* FormSelection::SelectedForm() const {
    HTREEITEM selected = tree_.GetSelectedItem();
    return selected != nullptr ? reinterpret_cast<FormBase*>(tree_.GetItemData(selected)) : nullptr;
}

void FormSelection::SelectFirstRoot() {
    tree_.SelectItem(tree_.GetRootItem());
    tree_.SetFocus();
}
