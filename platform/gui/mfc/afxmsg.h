// Message maps of the class library: each class's table of handlers, chained to its base
// class's, and the macros that fill it. An entry holds the message (or a reflected message),
// the notification code, the id range and a small function that unpacks the message's
// parameters for the handler's own signature.
#pragma once

#include "platform/gui/winuser.h"

class CCmdTarget;

using AFX_HANDLER = BOOL (*)(CCmdTarget* target, UINT id, WPARAM wParam, LPARAM lParam,
                             LRESULT* result);

// One row of a class's table. The id range includes both ends: a macro for a single control writes
// the same id twice. Rows that aren't tied to a control have 0 in both.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_HANDLER handler;
};

// The base table is reached through a function rather than a pointer, so each table is built when
// first asked for and the order in which source files are initialised doesn't matter.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Reflected messages come back to the child that sent the notification under this base.
#define WM_REFLECT_BASE 0xBC00
// All WM_CTLCOLOR* messages reach one handler under the old number, with the kind given.
#define WM_CTLCOLOR 0x0019
// These follow the order of the system's messages, so subtracting WM_CTLCOLORMSGBOX gives the
// kind: WM_CTLCOLORSTATIC is 0x0138, and 0x0138 - 0x0132 = 6.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

// The virtual function finds the table of the object's actual class; the static one names the
// table of this class alone, which a derived class needs for its chain. The macro ends in a
// private section, so members declared after it are private unless a new access label follows.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;                                              \
                                                                                                   \
private:

// Leaves both the function and the array open, so only entry macros may stand between this and
// END_MESSAGE_MAP. The two aliases let entries and the closing macro name the classes without
// being given them again.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass = theClass;                                                                \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The row with a null handler marks the end, since the table carries no length; it also keeps the
// array from being empty when a class lists no entries. The map then links to the base class's
// function.
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};  \
    return &messageMap;                                                                            \
    }

// Builds one row with a captureless lambda, which converts to the plain function pointer of
// AFX_HANDLER. The cast to ThisClass is unchecked, so a table must only be used with objects of
// its class. The row reports the message as handled whatever the member returns, and *result keeps
// the caller's value unless the body writes it. Commas in a body must be inside parentheses, or
// the preprocessor splits the argument.
#define AFX_ENTRY(message, code, id, last, body)                                                   \
    {message, code, id, last,                                                                      \
     [](CCmdTarget* target, UINT id_, WPARAM wParam, LPARAM lParam, LRESULT* result) -> BOOL {     \
         auto* self = static_cast<ThisClass*>(target);                                             \
         (void)self;                                                                               \
         (void)id_;                                                                                \
         (void)wParam;                                                                             \
         (void)lParam;                                                                             \
         body;                                                                                     \
         return TRUE;                                                                              \
     }},

// Commands and control notifications (WM_COMMAND).
#define ON_COMMAND(id, memberFxn) AFX_ENTRY(WM_COMMAND, 0, id, id, self->memberFxn())
// One member serves the whole range and is told which id arrived: with 100 to 109, choosing item
// 103 calls it with 103.
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                                    \
    AFX_ENTRY(WM_COMMAND, 0, id, idLast, self->memberFxn(id_))
#define ON_CONTROL(code, id, memberFxn) AFX_ENTRY(WM_COMMAND, code, id, id, self->memberFxn())
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn)                                              \
    AFX_ENTRY(WM_COMMAND, code, id, idLast, self->memberFxn(id_))
// BN_CLICKED is 0, the code ON_COMMAND also uses, so both macros produce the same row for a given
// id.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
// Codes are distinct only within one kind of control: LBN_SELCHANGE and CBN_SELCHANGE are both 1.
// The macro must therefore suit the control that has the id.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)

// Notifications (WM_NOTIFY): void memberFxn(NMHDR*, LRESULT*).
#define ON_NOTIFY(code, id, memberFxn)                                                             \
    AFX_ENTRY(WM_NOTIFY, code, id, id, self->memberFxn(reinterpret_cast<NMHDR*>(lParam), result))
// The member gets the id first, then the header and the result pointer. It writes its own answer
// through that pointer.
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn)                                               \
    AFX_ENTRY(WM_NOTIFY, code, id, idLast,                                                         \
              self->memberFxn(id_, reinterpret_cast<NMHDR*>(lParam), result))

// Reflected to the control that sent them.
#define ON_CONTROL_REFLECT(code, memberFxn)                                                        \
    AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, self->memberFxn())
// The row sits in the control's own class, so no id is needed and both ends are 0. The base keeps
// it apart from notifications of the control's children: WM_NOTIFY, 0x004E, becomes 0xBC4E.
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                         \
    AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0,                                             \
              self->memberFxn(reinterpret_cast<NMHDR*>(lParam), result))
// The kind of control comes in lParam here, as the control needs no pointer to itself; in
// ON_WM_CTLCOLOR lParam is the child window. The brush returned becomes the message's result.
#define ON_WM_CTLCOLOR_REFLECT()                                                                   \
    AFX_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                              \
              *result = reinterpret_cast<LRESULT>(self->CtlColor(                                  \
                  CDC::FromHandle(reinterpret_cast<HDC>(wParam)), static_cast<UINT>(lParam))))

// Window messages with their handlers' usual signatures.
#define ON_MESSAGE(message, memberFxn)                                                             \
    AFX_ENTRY(message, 0, 0, 0, *result = self->memberFxn(wParam, lParam))
// The member's return value decides whether the window comes into being: 0 goes on, -1 makes the
// creation fail.
#define ON_WM_CREATE()                                                                             \
    AFX_ENTRY(WM_CREATE, 0, 0, 0,                                                                  \
              *result = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam)))
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, 0, self->OnDestroy())
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, 0, self->OnClose())
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, 0, self->OnPaint())
// A nonzero answer says the background has been erased; after zero, BeginPaint reports that
// erasing is still to be done.
#define ON_WM_ERASEBKGND()                                                                         \
    AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0,                                                              \
              *result = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)))
// The width is in the low word and the height in the high word: 0x01E00280 gives 0x0280 = 640 by
// 0x01E0 = 480.
#define ON_WM_SIZE()                                                                               \
    AFX_ENTRY(WM_SIZE, 0, 0, 0,                                                                    \
              self->OnSize(static_cast<UINT>(wParam), static_cast<SHORT>(LOWORD(lParam)),          \
                           static_cast<SHORT>(HIWORD(lParam))))
// The command is passed whole, but the system uses its four low bits itself, so a member should
// compare it after masking with 0xFFF0.
#define ON_WM_SYSCOMMAND()                                                                         \
    AFX_ENTRY(WM_SYSCOMMAND, 0, 0, 0, self->OnSysCommand(static_cast<UINT>(wParam), lParam))
// The flags in wParam tell which buttons and modifier keys are down, and lParam packs the position
// in client coordinates. With the mouse captured, that position can lie outside the client area.
#define AFX_MOUSE_ENTRY(message, memberFxn)                                                        \
    AFX_ENTRY(message, 0, 0, 0, self->memberFxn(static_cast<UINT>(wParam), CPoint(lParam)))
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
// Sent only to windows whose class has the CS_DBLCLKS style; others get a second button-down
// instead.
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
// The argument is the window losing the focus, and in ON_WM_KILLFOCUS the one gaining it. The
// system passes a null handle when there is no such window.
#define ON_WM_SETFOCUS()                                                                           \
    AFX_ENTRY(WM_SETFOCUS, 0, 0, 0,                                                                \
              self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_KILLFOCUS()                                                                          \
    AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0,                                                               \
              self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
// The low word is the SB_ code and the high word the position, a signed 16-bit number that has
// meaning only for SB_THUMBTRACK and SB_THUMBPOSITION. For a window's own scroll bar, rather than
// a control, lParam is 0.
#define AFX_SCROLL_ENTRY(message, memberFxn)                                                       \
    AFX_ENTRY(message, 0, 0, 0,                                                                    \
              self->memberFxn(LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)),                  \
                              reinterpret_cast<CScrollBar*>(                                       \
                                  CWnd::FromHandle(reinterpret_cast<HWND>(lParam)))))
#define ON_WM_HSCROLL() AFX_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
// The device context and the child window fill both parameters, so the kind travels as the
// handler's id argument. Whoever calls the handler must pass a CTLCOLOR_ value there; the zeros in
// the row are not a control id.
#define ON_WM_CTLCOLOR()                                                                           \
    AFX_ENTRY(WM_CTLCOLOR, 0, 0, 0,                                                                \
              *result = reinterpret_cast<LRESULT>(                                                 \
                  self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                 \
                                   CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), id_)))
