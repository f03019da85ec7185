// Automation strings and variants, as the COM interfaces that carry typed values use them.
// A BSTR points at its characters; its length in bytes is kept in the four bytes before them,
// and the characters are followed by a terminator.
#pragma once

#include "platform/com/combaseapi.h"

using BSTR = OLECHAR*;
using VARTYPE = unsigned short;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI4 = 19,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        short boolVal;
        BSTR bstrVal;
        LONGLONG llVal;
    };
};
static_assert(sizeof(VARIANT) == 16);

// A new string with the text (null: null); SysFreeString frees it (null: nothing).
BSTR SysAllocString(const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
// Characters of the string, without the terminator (0 for null).
UINT SysStringLen(BSTR pbstr);

void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (a string) and makes it empty.
HRESULT VariantClear(VARIANT* pvarg);
