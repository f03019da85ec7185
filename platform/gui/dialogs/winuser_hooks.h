// Message-filter hooks: a thread's own hooks see the messages of its menus' and dialogs'
// modal loops before they are handled (the only kind of hook offered).
#pragma once

#include "platform/gui/winuser.h"

#ifndef ERROR_INVALID_HOOK_HANDLE
#define ERROR_INVALID_HOOK_HANDLE 1404L
#endif

#define WH_MSGFILTER (-1)
#define MSGF_DIALOGBOX 0
#define MSGF_MENU 2

struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT(CALLBACK*)(int code, WPARAM wParam, LPARAM lParam);

// Only WH_MSGFILTER for the calling thread (dwThreadId 0 or its own id); anything else is
// refused with ERROR_INVALID_PARAMETER.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL UnhookWindowsHookEx(HHOOK hhk);
// The next older hook of the thread's chain, or 0 at its end.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
// Passes a message to the thread's message-filter hooks, newest first; TRUE when one took it.
BOOL CallMsgFilterW(LPMSG lpMsg, int nCode);
