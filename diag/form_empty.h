// A form without content: what the tree's group nodes show.
#pragma once

#include "diag/form_base.h"
#include "diag/res/resource.h"

class FormEmpty : public FormBaseImpl<FormEmpty> {
public:
    enum { IDD = IDD_EMPTY };

    BEGIN_DLGRESIZE_MAP(FormEmpty)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(FormEmpty)
    CHAIN_MSG_MAP(FormBaseImpl<FormEmpty>)
    CHAIN_MSG_MAP(CDialogResize<FormEmpty>)
    END_MSG_MAP()
};
