// The skin messages of the add-on: the answers every skinned window gives, a container handing
// its scheme to its children, a control asking its parent for the background behind it, and
// the anchoring record.
#include "panel/skin/cool_addon.h"

#include <cstring>

POINT CCoolAddOn::ChildLightPoint(const RECT& child, POINT light, int width, int height) {
    const LONG w = child.right - child.left, h = child.bottom - child.top;
    // An empty container has no size to scale by: the child gets the container's light point
    // in its own coordinates.
    if (width == 0 || height == 0)
        return POINT{light.x - child.left, light.y - child.top};
    const LONG cx = (child.left + child.right) / 2, cy = (child.top + child.bottom) / 2;
    return POINT{cx - w * (cx - light.x) / width - child.left,
                 cy - child.top - h * (cy - light.y) / height};
}

void CCoolAddOn::RecolorChildren(CWnd* container, BOOL withFont) const {
    if (container == nullptr || container->m_hWnd == nullptr)
        return;
    RECT client{};
    container->GetClientRect(&client);
    const DWORD flags = GetFlags();
    for (HWND child = ::GetWindow(container->m_hWnd, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        for (int i = 0; i < COOL_COLORS; ++i)
            ::SendMessageW(child, WM_COOL_SETCOLOR, static_cast<WPARAM>(i),
                           static_cast<LPARAM>(m_colors[i]));
        RECT r{};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, container->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        POINT light = ChildLightPoint(r, m_lightPoint, client.right - client.left,
                                      client.bottom - client.top);
        ::SendMessageW(child, WM_COOL_SETLIGHTPOINT, 0, reinterpret_cast<LPARAM>(&light));
        ::SendMessageW(child, WM_COOL_SETFLAGS, 0, static_cast<LPARAM>(flags));
        if (withFont && s_pNormalFont != nullptr)
            ::SendMessageW(child, WM_SETFONT,
                           reinterpret_cast<WPARAM>(static_cast<HFONT>(*s_pNormalFont)), TRUE);
        ::InvalidateRect(child, nullptr, TRUE);
    }
}

CCoolBitmap* CCoolAddOn::ParentBackground(CWnd* child, RECT* rect) {
    HWND parent = child != nullptr ? ::GetParent(child->m_hWnd) : nullptr;
    if (parent == nullptr)
        return nullptr;
    CCoolBitmap* bitmap = nullptr;
    if (::SendMessageW(parent, WM_COOL_GETBKBITMAP, 0, reinterpret_cast<LPARAM>(&bitmap)) == 0)
        return nullptr;
    RECT area{};
    if (::SendMessageW(parent, WM_COOL_GETBKRECT, 0, reinterpret_cast<LPARAM>(&area)) != 1)
        return nullptr;
    if (rect != nullptr)
        *rect = area;
    return bitmap;
}

void CCoolAddOn::CaptureAnchor(CWnd* pWnd) {
    if (!(static_cast<DWORD>(m_anchor.flags) & COOL_ANCHOR_UNCAPTURED) || pWnd == nullptr)
        return;
    m_anchor.flags =
        static_cast<LONG>(static_cast<DWORD>(m_anchor.flags) & ~COOL_ANCHOR_UNCAPTURED);
    HWND parent = ::GetParent(pWnd->m_hWnd);
    RECT r{}, area{};
    pWnd->GetWindowRect(&r);
    if (parent != nullptr) {
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        ::GetClientRect(parent, &area);
    }
    m_anchor.left = r.left;
    m_anchor.rightMargin = area.right - r.right;
    m_anchor.top = r.top;
    m_anchor.bottomMargin = area.bottom - r.bottom;
    m_anchor.width = r.right - r.left;
    m_anchor.height = r.bottom - r.top;
}

BOOL CCoolAddOn::AnswerSchemeMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    switch (message) {
    case WM_COOL_SETCOLOR:
        SetColor(static_cast<int>(wParam), static_cast<COLORREF>(lParam));
        break;
    case WM_COOL_GETCOLOR:
        GetColor(static_cast<int>(wParam), reinterpret_cast<COLORREF*>(lParam));
        break;
    case WM_COOL_SETLIGHTPOINT:
        if (lParam == 0)
            break; // no point given: nothing to take
        SetLightPoint(*reinterpret_cast<const POINT*>(lParam));
        break;
    case WM_COOL_SETFLAGS:
        SetFlags(static_cast<DWORD>(lParam));
        break;
    case WM_COOL_GETFLAGS:
        if (lParam != 0)
            *reinterpret_cast<DWORD*>(lParam) = GetFlags();
        break;
    default:
        return FALSE;
    }
    *pResult = 1;
    return TRUE;
}

BOOL CCoolAddOn::AnswerAnchorMessage(UINT message, LPARAM lParam, LRESULT* pResult) const {
    if (message != WM_COOL_GETANCHOR)
        return FALSE;
    if (lParam != 0)
        std::memcpy(reinterpret_cast<void*>(lParam), &m_anchor, sizeof m_anchor);
    *pResult = 1;
    return TRUE;
}
