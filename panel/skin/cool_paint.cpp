// The lit-background and triangle-gradient painters.
#include <algorithm>
#include <cmath>

#include "panel/skin/cool_draw.h"

namespace {

TRIVERTEX Vertex(LONG x, LONG y, COLORREF c) {
    return TRIVERTEX{x,
                     y,
                     static_cast<COLOR16>(GetRValue(c) << 8),
                     static_cast<COLOR16>(GetGValue(c) << 8),
                     static_cast<COLOR16>(GetBValue(c) << 8),
                     0};
}

// The colour t of the way from near to far (t in 0..1), each channel truncated.
COLORREF Between(COLORREF nearColor, COLORREF farColor, float t) {
    auto mix = [t](int n, int f) {
        return static_cast<int>(t * static_cast<float>(f) + (1.0f - t) * static_cast<float>(n));
    };
    return RGB(mix(GetRValue(nearColor), GetRValue(farColor)),
               mix(GetGValue(nearColor), GetGValue(farColor)),
               mix(GetBValue(nearColor), GetBValue(farColor)));
}

} // namespace

BOOL FillLitBackground(CDC* pDC, const RECT& rect, COLORREF farColor, COLORREF nearColor,
                       POINT* pLight, int nMode) {
    if (pDC == nullptr || rect.right <= rect.left || rect.bottom <= rect.top)
        return 0;
    const CCoolDC binding; // keeps the gradient entry bound for this call
    const GradientFillProc gradient = CCoolDC::GradientEntry();
    const LONG left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    if (CCoolDC::UsesOwnGradient()) {
        const LONG middle = top + (bottom - top) / 2;
        TRIVERTEX v[4] = {Vertex(left, top, farColor), Vertex(right, middle, nearColor),
                          Vertex(left, middle, nearColor), Vertex(right, bottom, farColor)};
        GRADIENT_RECT mesh[2] = {{0, 1}, {2, 3}};
        return gradient(pDC->m_hDC, v, 4, mesh, 2, GRADIENT_FILL_RECT_V);
    }
    const LONG width = right - left, height = bottom - top;
    POINT light{left + width / 16 + 1, top + height / 16 + 1};
    if (pLight != nullptr) {
        if (pLight->x <= left + 2)
            pLight->x = left + 2;
        else if (pLight->x >= right - 2)
            pLight->x = right - 2;
        if (pLight->y <= top + 2)
            pLight->y = top + 2;
        else if (pLight->y >= bottom - 2)
            pLight->y = bottom - 2;
        light = *pLight;
    }
    if (nMode & COOL_PYRAMID) {
        TRIVERTEX v[5] = {Vertex(left, top, farColor), Vertex(right, top, farColor),
                          Vertex(right, bottom, farColor), Vertex(left, bottom, farColor),
                          Vertex(light.x, light.y, nearColor)};
        GRADIENT_TRIANGLE mesh[4];
        for (ULONG i = 0; i < 4; ++i)
            mesh[i] = GRADIENT_TRIANGLE{4, i, (i + 1) % 4};
        return gradient(pDC->m_hDC, v, 5, mesh, 4, GRADIENT_FILL_TRIANGLE);
    }
    const LONG midX = (left + right) / 2, midY = (top + bottom) / 2;
    const POINT border[8] = {{left, top},     {midX, top},    {right, top},   {right, midY},
                             {right, bottom}, {midX, bottom}, {left, bottom}, {left, midY}};
    const float half = 0.5f * std::sqrt(static_cast<float>(width) * static_cast<float>(width) +
                                        static_cast<float>(height) * static_cast<float>(height));
    TRIVERTEX v[9];
    for (int i = 0; i < 8; ++i) {
        const float dx = static_cast<float>(border[i].x - light.x);
        const float dy = static_cast<float>(border[i].y - light.y);
        const float t = std::min(std::sqrt(dx * dx + dy * dy) / half, 1.0f);
        v[i] = Vertex(border[i].x, border[i].y, Between(nearColor, farColor, t));
    }
    v[8] = Vertex(light.x, light.y, nearColor);
    GRADIENT_TRIANGLE mesh[8];
    for (ULONG i = 0; i < 8; ++i)
        mesh[i] = GRADIENT_TRIANGLE{8, i, (i + 1) % 8};
    return gradient(pDC->m_hDC, v, 9, mesh, 8, GRADIENT_FILL_TRIANGLE);
}

BOOL FillTriangleGradient(CDC* pDC, const POINT corners[3], COLORREF cornerColor,
                          COLORREF lastColor, const POINT* pCentre) {
    if (pDC == nullptr || corners == nullptr)
        return FALSE;
    const CCoolDC binding;
    TRIVERTEX v[4];
    for (int i = 0; i < 3; ++i)
        v[i] = Vertex(corners[i].x, corners[i].y, cornerColor);
    if (pCentre == nullptr) {
        v[2] = Vertex(corners[2].x, corners[2].y, lastColor);
        GRADIENT_TRIANGLE mesh{0, 1, 2};
        return CCoolDC::GradientEntry()(pDC->m_hDC, v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE);
    }
    v[3] = Vertex(pCentre->x, pCentre->y, lastColor);
    GRADIENT_TRIANGLE mesh[3] = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    return CCoolDC::GradientEntry()(pDC->m_hDC, v, 4, mesh, 3, GRADIENT_FILL_TRIANGLE);
}
