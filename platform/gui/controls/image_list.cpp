// Image lists: each image is kept as an icon of the list's size (its colour and its mask),
// so drawing is DrawIconEx; handles are checked against the lists that exist.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/gui/controls/commctrl_imagelist.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"

// The object behind an HIMAGELIST. It owns the handles in `images`: icons built from strips or
// copied from the caller, which go through DestroyIcon when they are replaced, removed or the list
// is destroyed. An image's index is simply its place in the vector. A `background` of CLR_NONE
// means that nothing is filled behind an image.
struct _IMAGELIST {
    int cx = 0, cy = 0;
    UINT flags = 0;
    COLORREF background = CLR_NONE;
    std::vector<HICON> images;
};

namespace {

// The limit on either side of an image, checked once in ImageList_Create; later code relies on
// `cx` and `cy` being 1 to 256, for instance when it divides a strip's width by `cx`.
constexpr int kMaxSide = 256;
constexpr std::size_t kMaxImages = 65536;

// A function-local static is built on first use, so image lists also work when another file's
// static initialiser creates one.
std::mutex& ListsLock() {
    static std::mutex lock;
    return lock;
}

std::set<_IMAGELIST*>& Lists() {
    static std::set<_IMAGELIST*> lists;
    return lists;
}

// The list behind a handle, or null for a handle that is no live list. Image lists belong to
// the GUI thread that uses them, as on Windows; the lock guards only the set of lists.
_IMAGELIST* Find(HIMAGELIST himl) {
    // The handle is looked up by its address alone and not dereferenced, so a null, stale or
    // made-up handle gives null here. The lock is released on return, so the pointer stays good
    // only while nobody destroys the list.
    std::lock_guard<std::mutex> guard(ListsLock());
    return Lists().count(himl) != 0 ? himl : nullptr;
}

// The sign is tested before the cast; otherwise -1 would turn into a huge unsigned value. Callers
// that give -1 a meaning of its own test for it first.
bool ValidIndex(const _IMAGELIST& list, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < list.images.size();
}

// A memory DC holding a bitmap, restored and deleted at the end of the scope.
class SelectedBitmap {
public:
    // `dc_` is declared before `old_` and so is initialised first, which the SelectObject call
    // depends on; keep the member order.
    explicit SelectedBitmap(HBITMAP bitmap)
        : dc_(CreateCompatibleDC(nullptr)), old_(SelectObject(dc_, bitmap)) {}
    ~SelectedBitmap() {
        // The bitmap has to leave the DC before the DC goes, so that its owner can select it
        // elsewhere or delete it.
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    SelectedBitmap(const SelectedBitmap&) = delete;
    SelectedBitmap& operator=(const SelectedBitmap&) = delete;
    HDC dc() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// One piece of a bitmap strip as an icon: the colour part, and a mask that is the piece of
// `mask` (or, with a mask colour, the pixels of that colour; or nothing transparent).
HICON PieceIcon(const _IMAGELIST& list, HBITMAP image, HBITMAP mask, COLORREF maskColour,
                int index) {
    // Pieces lie side by side from the left edge: with 16-pixel images, piece 3 starts at x = 48.
    const int x0 = index * list.cx;
    HBITMAP colour = CreateBitmap(list.cx, list.cy, 1, 32, nullptr);
    HBITMAP bits = CreateBitmap(list.cx, list.cy, 1, 1, nullptr);
    {
        // This scope ends before the icon is made. GDI lets a bitmap be selected into only one DC
        // at a time, and CreateIconIndirect and DeleteObject below need both bitmaps out of their
        // DCs.
        SelectedBitmap from(image), to(colour), andMask(bits);
        BitBlt(to.dc(), 0, 0, list.cx, list.cy, from.dc(), x0, 0, SRCCOPY);
        // Black in the AND mask means opaque, so without a mask and without a mask colour the
        // whole piece is drawn.
        PatBlt(andMask.dc(), 0, 0, list.cx, list.cy, BLACKNESS);
        if (mask != nullptr) {
            SelectedBitmap source(mask);
            BitBlt(andMask.dc(), 0, 0, list.cx, list.cy, source.dc(), x0, 0, SRCCOPY);
        } else if (maskColour != CLR_NONE) {
            // The test reads the copied piece, so x and y need no strip offset. Only the low 24
            // bits are compared, which leaves out the top byte of a COLORREF. A match turns white
            // in the mask, meaning transparent, and black in the colour part.
            for (int y = 0; y < list.cy; ++y)
                for (int x = 0; x < list.cx; ++x)
                    if ((GetPixel(to.dc(), x, y) & 0xFFFFFF) == (maskColour & 0xFFFFFF)) {
                        SetPixel(andMask.dc(), x, y, RGB(255, 255, 255));
                        SetPixel(to.dc(), x, y, RGB(0, 0, 0));
                    }
        }
        // Under a transparent pixel the colour part is black, so the XOR leaves the screen.
        if (mask != nullptr)
            for (int y = 0; y < list.cy; ++y)
                for (int x = 0; x < list.cx; ++x)
                    if ((GetPixel(andMask.dc(), x, y) & 0xFFFFFF) != 0)
                        SetPixel(to.dc(), x, y, RGB(0, 0, 0));
    }
    // TRUE asks for an icon rather than a cursor, so the two hotspot zeros are not used.
    // CreateIconIndirect copies both bitmaps, which is why they are deleted whether or not it
    // succeeds.
    ICONINFO info{TRUE, 0, 0, bits, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(bits);
    return icon;
}

// Cuts a strip into images of the list's width and appends them through PieceIcon. Returns the
// index of the first new image, or -1. The caller keeps both bitmaps.
int AddStrip(HIMAGELIST himl, HBITMAP image, HBITMAP mask, COLORREF maskColour) {
    _IMAGELIST* list = Find(himl);
    BITMAP info{};
    if (list == nullptr || image == nullptr || GetObjectW(image, sizeof info, &info) == 0)
        return -1;
    // A mask may be larger than the image but not smaller, since PieceIcon copies the same
    // rectangles from both.
    if (mask != nullptr) {
        BITMAP maskInfo{};
        if (GetObjectW(mask, sizeof maskInfo, &maskInfo) == 0 || maskInfo.bmWidth < info.bmWidth ||
            maskInfo.bmHeight < info.bmHeight)
            return -1;
    }
    // Only whole pieces count: a strip 70 pixels wide gives a 16-pixel list 4 images and the last
    // 6 columns are ignored. A strip lower than the list's height gives none; rows below that
    // height are not copied into the images.
    const int pieces = info.bmHeight < list->cy ? 0 : info.bmWidth / list->cx;
    if (pieces <= 0 || list->images.size() + static_cast<std::size_t>(pieces) > kMaxImages)
        return -1;
    const int first = static_cast<int>(list->images.size());
    for (int i = 0; i < pieces; ++i) {
        HICON icon = PieceIcon(*list, image, mask, maskColour, i);
        if (icon == nullptr)
            return -1;
        list->images.push_back(icon);
    }
    // The source loses its mask colour too.
    if (mask == nullptr && maskColour != CLR_NONE) {
        // This has to follow the loop above: PieceIcon finds the transparent pixels by their mask
        // colour, and once they are black here it could no longer tell them apart. The bitmap is
        // also free again by then to be selected into another DC.
        SelectedBitmap source(image);
        for (int y = 0; y < info.bmHeight; ++y)
            for (int x = 0; x < pieces * list->cx; ++x)
                if ((GetPixel(source.dc(), x, y) & 0xFFFFFF) == (maskColour & 0xFFFFFF))
                    SetPixel(source.dc(), x, y, RGB(0, 0, 0));
    }
    return first;
}

// Mixes the drawn image's opaque pixels with the highlight colour (`share` percent).
void Blend(const _IMAGELIST& list, HICON icon, HDC dc, int x, int y, int cx, int cy, int share,
           COLORREF colour) {
    HBITMAP shape = CreateBitmap(cx, cy, 1, 1, nullptr);
    SelectedBitmap mask(shape);
    // DI_MASK draws the icon's mask at the drawn size, so after this black marks opaque pixels and
    // white transparent ones, even for a stretched image.
    PatBlt(mask.dc(), 0, 0, cx, cy, WHITENESS);
    DrawIconEx(mask.dc(), 0, 0, icon, cx, cy, 0, nullptr, DI_MASK);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            if ((GetPixel(mask.dc(), i, j) & 0xFFFFFF) != 0)
                continue;
            // The image has already been drawn, so this reads its own colour on the target.
            // CLR_INVALID comes back for a pixel outside the clipping region, which is skipped.
            const COLORREF under = GetPixel(dc, x + i, y + j);
            if (under == CLR_INVALID)
                continue;
            // Works per channel in integers: 200 mixed with 0 at a share of 25 gives (200 * 75 + 0
            // * 25) / 100 = 150.
            auto mix = [&](int a, int b) { return (a * (100 - share) + b * share) / 100; };
            SetPixel(dc, x + i, y + j,
                     RGB(mix(GetRValue(under), GetRValue(colour)),
                         mix(GetGValue(under), GetGValue(colour)),
                         mix(GetBValue(under), GetBValue(colour))));
        }
    (void)list;
}

} // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow) {
    (void)cGrow;
    if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || cInitial < 0)
        return nullptr;
    auto list = std::make_unique<_IMAGELIST>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    // `cInitial` is only a hint for the first allocation, capped at 1024 so that a huge value
    // reserves little; the list still grows beyond it.
    list->images.reserve(std::min<std::size_t>(static_cast<std::size_t>(cInitial), 1024));
    std::lock_guard<std::mutex> guard(ListsLock());
    return *Lists().insert(list.release()).first;
}

BOOL ImageList_Destroy(HIMAGELIST himl) {
    {
        std::lock_guard<std::mutex> guard(ListsLock());
        // Erasing the handle first makes it invalid for Find, and a second destroy of the same
        // handle returns FALSE instead of freeing twice. The icons are then freed outside the
        // lock.
        if (Lists().erase(himl) == 0)
            return FALSE;
    }
    std::unique_ptr<_IMAGELIST> list(himl);
    for (HICON icon : list->images)
        DestroyIcon(icon);
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl) {
    const _IMAGELIST* list = Find(himl);
    return list != nullptr ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
    const _IMAGELIST* list = Find(himl);
    if (list == nullptr || cx == nullptr || cy == nullptr)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask) {
    return AddStrip(himl, hbmImage, hbmMask, CLR_NONE);
}

int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask) {
    return AddStrip(himl, hbmImage, nullptr, crMask);
}

// An index of -1 appends; any other must name an existing image. The list stores its own copy, so
// the caller still owns `hicon`.
int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon) {
    _IMAGELIST* list = Find(himl);
    if (list == nullptr || hicon == nullptr || (i != -1 && !ValidIndex(*list, i)))
        return -1;
    if (i == -1 && list->images.size() >= kMaxImages)
        return -1;
    // Copied before the old icon is destroyed, so a failed copy leaves the list as it was.
    HICON copy = CopyIcon(hicon);
    if (copy == nullptr)
        return -1;
    if (i == -1) {
        list->images.push_back(copy);
        return static_cast<int>(list->images.size()) - 1;
    }
    DestroyIcon(list->images[static_cast<std::size_t>(i)]);
    list->images[static_cast<std::size_t>(i)] = copy;
    return i;
}

// An index of -1 empties the list but keeps the handle valid. Removing one image moves the later
// ones down: after removing 1, the former image 2 answers to 1, so indices stored by callers must
// be adjusted.
BOOL ImageList_Remove(HIMAGELIST himl, int i) {
    _IMAGELIST* list = Find(himl);
    if (list == nullptr || (i != -1 && !ValidIndex(*list, i)))
        return FALSE;
    if (i == -1) {
        for (HICON icon : list->images)
            DestroyIcon(icon);
        list->images.clear();
        return TRUE;
    }
    DestroyIcon(list->images[static_cast<std::size_t>(i)]);
    list->images.erase(list->images.begin() + i);
    return TRUE;
}

HICON ImageList_GetIcon(HIMAGELIST himl, int i, UINT flags) {
    (void)flags;
    const _IMAGELIST* list = Find(himl);
    if (list == nullptr || !ValidIndex(*list, i))
        return nullptr;
    // The caller gets a copy of its own to destroy, which outlives changes to the list.
    return CopyIcon(list->images[static_cast<std::size_t>(i)]);
}

// Returns the previous colour. CLR_NONE is also the answer for an invalid handle, so it does not
// tell the two cases apart.
COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk) {
    _IMAGELIST* list = Find(himl);
    if (list == nullptr)
        return CLR_NONE;
    return std::exchange(list->background, clrBk);
}

COLORREF ImageList_GetBkColor(HIMAGELIST himl) {
    const _IMAGELIST* list = Find(himl);
    return list != nullptr ? list->background : CLR_NONE;
}

BOOL ImageList_DrawEx(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, int dx, int dy,
                      COLORREF rgbBk, COLORREF rgbFg, UINT fStyle) {
    const _IMAGELIST* list = Find(himl);
    if (list == nullptr || !ValidIndex(*list, i) || hdcDst == nullptr)
        return FALSE;
    // A size of zero or less means the list's own, taken separately for width and height; a
    // positive one stretches the image.
    const int cx = dx > 0 ? dx : list->cx, cy = dy > 0 ? dy : list->cy;
    HICON icon = list->images[static_cast<std::size_t>(i)];
    // ILD_MASK draws the mask alone and returns before any background or blending.
    if (fStyle & ILD_MASK)
        return DrawIconEx(hdcDst, x, y, icon, cx, cy, 0, nullptr, DI_MASK);
    // CLR_DEFAULT takes the list's colour, which may itself be CLR_NONE; then the transparent
    // pixels show what was on the target.
    const COLORREF background = rgbBk == CLR_DEFAULT ? list->background : rgbBk;
    const bool masked = (list->flags & ILC_MASK) != 0;
    // The fill must come before the icon, whose transparent pixels let it through. A list without
    // ILC_MASK is drawn with DI_IMAGE, which does not apply the mask, so it gets no fill.
    if (masked && !(fStyle & ILD_TRANSPARENT) && background != CLR_NONE) {
        HBRUSH brush = CreateSolidBrush(background);
        const RECT r{x, y, x + cx, y + cy};
        FillRect(hdcDst, &r, brush);
        DeleteObject(brush);
    }
    if (!DrawIconEx(hdcDst, x, y, icon, cx, cy, 0, nullptr, masked ? DI_NORMAL : DI_IMAGE))
        return FALSE;
    // Blending reads the target back and so has to follow the drawing. With both bits set,
    // ILD_BLEND50 wins.
    if (fStyle & (ILD_BLEND25 | ILD_BLEND50)) {
        const COLORREF colour =
            rgbFg == CLR_DEFAULT || rgbFg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : rgbFg;
        Blend(*list, icon, hdcDst, x, y, cx, cy, (fStyle & ILD_BLEND50) ? 50 : 25, colour);
    }
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle) {
    return ImageList_DrawEx(himl, i, hdcDst, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, fStyle);
}

// The height of the images is the bitmap's height and their number its width divided by `cx`: a 64
// by 16 bitmap with `cx` 16 gives four images of 16 by 16. CLR_NONE as `crMask` makes a list
// without a mask.
HIMAGELIST ImageList_LoadImageW(HINSTANCE hi, LPCWSTR lpbmp, int cx, int cGrow, COLORREF crMask,
                                UINT uType, UINT uFlags) {
    if (uType != IMAGE_BITMAP || cx <= 0)
        return nullptr;
    auto bitmap = static_cast<HBITMAP>(LoadImageW(hi, lpbmp, IMAGE_BITMAP, 0, 0, uFlags));
    BITMAP info{};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        return nullptr;
    }
    HIMAGELIST list = ImageList_Create(cx, info.bmHeight, crMask != CLR_NONE ? ILC_MASK : 0,
                                       info.bmWidth / cx, cGrow);
    if (list != nullptr && (crMask != CLR_NONE ? ImageList_AddMasked(list, bitmap, crMask)
                                               : ImageList_Add(list, bitmap, nullptr)) < 0) {
        // A list that could not be filled is destroyed, so the caller gets either a filled list or
        // null.
        ImageList_Destroy(list);
        list = nullptr;
    }
    // The list holds icons built from copies of the pixels, so the bitmap is no longer needed,
    // whatever the outcome.
    DeleteObject(bitmap);
    return list;
}
