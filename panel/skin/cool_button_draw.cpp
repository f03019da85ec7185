// CCoolButton's drawing steps: the push button's cached faces and focus frame, the image (a
// monochrome glyph in one colour, or a colour image with its key), the text, and simple check
// box, radio button and group box looks.
#include "panel/skin/cool_button.h"
#include "panel/skin/cool_draw.h"

bool CCoolButton::IsPressed() const {
    return (GetState() & BST_PUSHED) != 0 || (GetCheck() & 1) != 0;
}

void CCoolButton::FillFace(CDC* pDC, const RECT& rect, POINT* pLight) {
    if (GetFlags() & COOL_LITBACKGROUND)
        FillLitBackground(pDC, rect, Color(COOL_DARK), Color(COOL_FACE), pLight, COOL_LIT);
    else
        pDC->FillSolidRect(&rect, Color(COOL_FACE));
}

void CCoolButton::DrawPushButton(CDC* pDC) {
    RECT client{};
    GetClientRect(&client);
    const DWORD style = GetStyle();
    const bool pressed = IsPressed();
    const bool flat = (style & BS_FLAT) != 0;
    if (flat) {
        if (m_pBackground)
            DrawBitmap(m_pBackground.get(), pDC, 0, 0);
        else
            pDC->FillSolidRect(&client, Color(COOL_FACE));
    } else {
        std::unique_ptr<CCoolBitmap>& face = pressed ? m_pPressed : m_pNormal;
        if (!face) {
            face = std::make_unique<CCoolBitmap>();
            face->CreateCompatibleBitmap(pDC, client.right, client.bottom);
            HGDIOBJ old = ::SelectObject(pDC->m_hDC, face->m_hObject);
            const COLORREF light = Color(COOL_LIGHT), dark = Color(COOL_DARK);
            RECT inset1 = client, inset2 = client;
            ::InflateRect(&inset1, -1, -1);
            ::InflateRect(&inset2, -2, -2);
            if (pressed) {
                POINT lightPoint{(client.left + client.right) / 2 - m_lightPoint.x,
                                 (client.top + client.bottom) / 2 - m_lightPoint.y};
                FillFace(pDC, client, &lightPoint);
                pDC->Draw3dRect(&inset1, dark, light);
                pDC->Draw3dRect(&inset2, light, dark);
                pDC->Draw3dRect(&client, dark, light);
            } else {
                FillFace(pDC, client, &m_lightPoint);
                pDC->Draw3dRect(&inset1, light, dark);
                pDC->Draw3dRect(&client, light, dark);
            }
            ::SelectObject(pDC->m_hDC, old);
        }
        if (m_nBlend == 255)
            DrawBitmap(face.get(), pDC, 0, 0);
        else
            DrawBitmapAlpha(face.get(), pDC, m_nBlend, 0, 0);
        if (m_bFocused) {
            const COLORREF accent = Color(COOL_ACCENT), bright = Color(COOL_ACCENT_BRIGHT);
            pDC->Draw3dRect(&client, pressed ? accent : bright, pressed ? bright : accent);
        }
    }
    if (style & BS_BITMAP) {
        DrawImage(pDC);
    } else if (flat && (m_bHot || m_bFocused)) {
        auto current = static_cast<HFONT>(::GetCurrentObject(pDC->m_hDC, OBJ_FONT));
        LOGFONTW log{};
        ::GetObjectW(current, sizeof log, &log);
        log.lfUnderline = TRUE;
        CFont underlined;
        underlined.CreateFontIndirect(&log);
        HGDIOBJ old = ::SelectObject(pDC->m_hDC, underlined.m_hObject);
        DrawButtonText(pDC, client, style, nullptr);
        ::SelectObject(pDC->m_hDC, old);
    } else {
        DrawButtonText(pDC, client, style, nullptr);
    }
}

void CCoolButton::DrawImage(CDC* pDC) {
    HBITMAP image = GetBitmap();
    BITMAP info{};
    if (image == nullptr || ::GetObjectW(image, sizeof info, &info) == 0)
        return;
    RECT client{};
    GetClientRect(&client);
    const int x = (client.right - info.bmWidth) / 2, y = (client.bottom - info.bmHeight) / 2;
    if (info.bmBitsPixel == 1) {
        const COLORREF glyph = (GetStyle() & WS_DISABLED) ? Color(COOL_TEXT_DIM)
                               : (m_bHot || m_bFocused)   ? Color(COOL_TEXT_HIGHLIGHT)
                                                          : Color(COOL_TEXT);
        CDC source;
        source.CreateCompatibleDC(pDC);
        HGDIOBJ old = ::SelectObject(source.m_hDC, image);
        const COLORREF oldBk = pDC->SetBkColor(RGB(0, 0, 0));
        const COLORREF oldText = pDC->SetTextColor(RGB(255, 255, 255));
        pDC->BitBlt(x, y, info.bmWidth, info.bmHeight, &source, 0, 0, SRCAND);
        pDC->SetBkColor(glyph);
        pDC->SetTextColor(RGB(0, 0, 0));
        pDC->BitBlt(x, y, info.bmWidth, info.bmHeight, &source, 0, 0, SRCPAINT);
        pDC->SetBkColor(oldBk);
        pDC->SetTextColor(oldText);
        ::SelectObject(source.m_hDC, old);
        return;
    }
    // The image stays the caller's: borrowed by a bitmap that never parks it.
    CCoolBitmap borrowed(1);
    borrowed.Attach(image);
    if (m_nBlend == 255)
        DrawBitmapTransparent(&borrowed, pDC, x, y, m_crImageKey);
    else
        DrawBitmapAlpha(&borrowed, pDC, m_nBlend, x, y, 0, 0, 0, 0, 0, 0, AC_SRC_ALPHA);
    borrowed.Detach();
}

void CCoolButton::DrawButtonText(CDC* pDC, const RECT& rect, DWORD style, const COLORREF* pColor) {
    CString text;
    GetWindowText(text);
    if (text.IsEmpty())
        return;
    const bool disabled = (GetStyle() & WS_DISABLED) != 0;
    const COLORREF colour = pColor != nullptr ? *pColor
                            : disabled        ? Color(COOL_TEXT_DIM)
                                              : Color(COOL_TEXT);
    UINT format = DT_SINGLELINE | DT_VCENTER;
    switch (style & BS_CENTER) {
    case BS_LEFT:
        format |= DT_LEFT;
        break;
    case BS_RIGHT:
        format |= DT_RIGHT;
        break;
    default:
        format |= DT_CENTER;
        break;
    }
    RECT r = rect;
    ::InflateRect(&r, -4, -1);
    if (IsPressed())
        ::OffsetRect(&r, 1, 1);
    pDC->SetBkMode(TRANSPARENT);
    const COLORREF oldText = pDC->GetTextColor();
    if (GetFlags() & COOL_EMBOSSED) {
        RECT shadow = r;
        ::OffsetRect(&shadow, -1, -1);
        pDC->SetTextColor(Color(COOL_DARK));
        pDC->DrawText(text, text.GetLength(), &shadow, format);
        ::OffsetRect(&shadow, 2, 2);
        pDC->SetTextColor(Color(COOL_LIGHT));
        pDC->DrawText(text, text.GetLength(), &shadow, format);
    }
    pDC->SetTextColor(colour);
    pDC->DrawText(text, text.GetLength(), &r, format);
    pDC->SetTextColor(oldText);
}

void CCoolButton::DrawPushLike(CDC* pDC) {
    DrawPushButton(pDC);
}

// A check box: a sunken 13-pixel box with a tick when checked, the text beside it.
void CCoolButton::DrawCheckBox(CDC* pDC) {
    RECT client{};
    GetClientRect(&client);
    const int top = (client.bottom - 13) / 2;
    RECT box{0, top, 13, top + 13};
    pDC->FillSolidRect(&box, Color(COOL_ACCENT_DARK));
    pDC->Draw3dRect(&box, Color(COOL_DARK), Color(COOL_LIGHT));
    if (GetCheck() & 1) {
        CPen pen(PS_SOLID, 2, Color(COOL_ACCENT_BRIGHT));
        CPen* old = pDC->SelectObject(&pen);
        pDC->MoveTo(3, top + 6);
        pDC->LineTo(5, top + 9);
        pDC->LineTo(10, top + 3);
        pDC->SelectObject(old);
    }
    RECT text = client;
    text.left = 17;
    DrawButtonText(pDC, text, (GetStyle() & ~BS_CENTER) | BS_LEFT, nullptr);
}

// A radio button: a sunken round dot, filled when checked, the text beside it.
void CCoolButton::DrawRadioButton(CDC* pDC) {
    RECT client{};
    GetClientRect(&client);
    const int top = (client.bottom - 13) / 2;
    CBrush well(Color(COOL_ACCENT_DARK));
    CPen edge(PS_SOLID, 1, Color(COOL_DARK));
    CBrush* oldBrush = pDC->SelectObject(&well);
    CPen* oldPen = pDC->SelectObject(&edge);
    pDC->Ellipse(0, top, 13, top + 13);
    if (GetCheck() & 1) {
        CBrush dot(Color(COOL_ACCENT_BRIGHT));
        pDC->SelectObject(&dot);
        pDC->Ellipse(4, top + 4, 9, top + 9);
        pDC->SelectObject(&well);
    }
    pDC->SelectObject(oldPen);
    pDC->SelectObject(oldBrush);
    RECT text = client;
    text.left = 17;
    DrawButtonText(pDC, text, (GetStyle() & ~BS_CENTER) | BS_LEFT, nullptr);
}

// A group box: an etched frame in the edge colours with the caption in its top edge.
void CCoolButton::DrawGroupBox(CDC* pDC) {
    RECT client{};
    GetClientRect(&client);
    TEXTMETRICW metrics{};
    pDC->GetTextMetrics(&metrics);
    RECT frame = client;
    frame.top += metrics.tmHeight / 2;
    pDC->Draw3dRect(&frame, Color(COOL_DARK), Color(COOL_LIGHT));
    ::InflateRect(&frame, -1, -1);
    pDC->Draw3dRect(&frame, Color(COOL_LIGHT), Color(COOL_DARK));
    CString text;
    GetWindowText(text);
    if (text.IsEmpty())
        return;
    const CSize size = pDC->GetTextExtent(text, text.GetLength());
    RECT caption{8, 0, 8 + size.cx + 4, metrics.tmHeight};
    pDC->FillSolidRect(&caption, Color(COOL_FACE));
    pDC->SetBkMode(TRANSPARENT);
    pDC->SetTextColor((GetStyle() & WS_DISABLED) ? Color(COOL_TEXT_DIM) : Color(COOL_TEXT));
    pDC->TextOut(10, 0, text, text.GetLength());
}
