// The skin toolkit's button: paints itself completely, double-buffered, over a copy of its
// parent's background, keeps its normal and pressed faces drawn once per scheme, tracks focus
// and hover, reports hover help to the main window and answers the skin messages. The drawing
// is one virtual step per kind of button, for derived classes to replace.
#pragma once

#include <memory>

#include "panel/skin/cool_addon.h"
#include "panel/skin/cool_bitmap.h"
#include "platform/gui/mfc/afxcontrols.h"

class CCoolButton : public CButton, public CCoolAddOn {
public:
    CCoolButton();
    ~CCoolButton() override;

    // Drops the buffer, the background copy and both faces.
    void OnSchemeChanged() override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    static constexpr COLORREF kImageKey = RGB(5, 0, 5);
    static constexpr UINT_PTR kHoverTimer = 676;
    static constexpr UINT kHoverPeriod = 100;

    BOOL IsHot() const { return m_bHot; }
    BOOL IsFocused() const { return m_bFocused; }
    // Whether the faces are drawn (for the ones that cache them).
    bool HasNormalFace() const { return m_pNormal != nullptr; }
    bool HasPressedFace() const { return m_pPressed != nullptr; }

protected:
    // The drawing steps; each gets a context that already holds the background and the font.
    virtual void DrawImage(CDC* pDC);
    virtual void DrawPushButton(CDC* pDC);
    virtual void DrawRadioButton(CDC* pDC);
    virtual void DrawCheckBox(CDC* pDC);
    virtual void DrawPushLike(CDC* pDC);
    virtual void DrawGroupBox(CDC* pDC);
    virtual void DrawButtonText(CDC* pDC, const RECT& rect, DWORD style, const COLORREF* pColor);

    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnDestroy() override;
    void OnMouseMove(UINT nFlags, CPoint point);
    // The hover timer's tick: ends the hover once the cursor has left the window.
    void OnHoverTimer(UINT_PTR nIDEvent);

    // Invalidates the button, and the parent under it when the button is transparent.
    void InvalidateWithParent();
    // Whether the button shows pressed: pushed, or checked.
    bool IsPressed() const;
    // Fills the rectangle with the face colour or the lit background around the light point.
    void FillFace(CDC* pDC, const RECT& rect, POINT* pLight);

    COLORREF m_crImageKey = kImageKey;
    int m_bFocused = 0;
    int m_bHot = 0;
    UINT_PTR m_nHoverTimer = 0;
    std::unique_ptr<CCoolBitmap> m_pBuffer;
    std::unique_ptr<CCoolBitmap> m_pPressed;
    std::unique_ptr<CCoolBitmap> m_pNormal;
    std::unique_ptr<CCoolBitmap> m_pBackground;

private:
    // The default processing with WS_VISIBLE taken away meanwhile, so that the system's button
    // procedure paints nothing over the skin.
    LRESULT GuardedDefault(UINT message, WPARAM wParam, LPARAM lParam);
    // Copies the parent's background behind the button into the background copy.
    void CopyParentBackground(CDC* pWindowDC, int width, int height);
    static void CALLBACK HoverTimerProc(HWND hWnd, UINT message, UINT_PTR nIDEvent, DWORD time);
    // Tells the main window (when there is one) the hover help id.
    static void TellMainWindow(WPARAM id);

    DECLARE_MESSAGE_MAP()
};
