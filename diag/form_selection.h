// The tree form of the left pane: one node per form, each node's item data the form it stands
// for, so that the selected node yields the form to show. Its controls' notifications go on to
// its parent (the splitter, which passes them to the frame).
#pragma once

#include <map>

#include "diag/form_base.h"
#include "diag/res/resource.h"

class FormSelection : public FormBaseImpl<FormSelection> {
public:
    enum { IDD = IDD_SELECTION };

    // The tree's image list, set before the form is created.
    void SetImages(HIMAGELIST images) { images_ = images; }

    // A node for `form` as the last child of `parent`'s node (the last root node when the
    // parent has none); the parent is expanded. `image` indexes the tree's image list.
    HTREEITEM AddNode(const WCHAR* label, FormBase* form, FormBase* parent, int image);
    bool HasNode(FormBase* form) const { return nodes_.count(form) != 0; }
    HTREEITEM FindNode(FormBase* form) const;
    void RemoveNode(FormBase* form);
    // The form of the selected node, or null.
    FormBase* SelectedForm() const;
    void SelectFirstRoot();
    size_t Nodes() const { return nodes_.size(); }
    CTreeViewCtrl& Tree() { return tree_; }

    LRESULT OnInitForm() override;

    BEGIN_DLGRESIZE_MAP(FormSelection)
    DLGRESIZE_CONTROL(IDC_TREE, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormSelection)
    CHAIN_MSG_MAP(FormBaseImpl<FormSelection>)
    CHAIN_MSG_MAP(CDialogResize<FormSelection>)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

private:
    HIMAGELIST images_ = nullptr;
    CTreeViewCtrl tree_;
    std::map<FormBase*, HTREEITEM> nodes_;
};
