/*
 * Keeps the life, saved states and coordinate mapping of device contexts. A point goes from
 * logical to device coordinates through the window and viewport origins, then to the surface
 * through the target's origin; the clip region is shifted the same way before it limits drawing.
 * Each state, current or saved, holds one reference on each object it selects, so saving,
 * restoring and destroying must keep the counts in step. The creating and destroying functions
 * take the GDI lock themselves, while the methods of DcObject take none and use the shared object
 * table directly.
 */
#include "platform/gui/gdi/dc.h"

#include "platform/gui/gdi/stock.h"

namespace platform::gui::gdi {

DcObject::DcObject(std::shared_ptr<DcTarget> target) : Object(kKind), target_(std::move(target)) {
    SetSelected(&DcState::brush, static_cast<HBRUSH>(StockObject(WHITE_BRUSH)));
    SetSelected(&DcState::pen, static_cast<HPEN>(StockObject(BLACK_PEN)));
    SetSelected(&DcState::font, static_cast<HFONT>(StockObject(SYSTEM_FONT)));
    // Only a memory DC needs a bitmap, as DrawSurface asks the target first when there is one.
    if (!target_) {
        HBITMAP bitmap = DefaultBitmap();
        SetSelected(&DcState::bitmap, bitmap);
    }
}

DcObject::~DcObject() {
    for (const DcState& s : saved_)
        ReferenceAll(s, -1);
    ReferenceAll(state_, -1);
    // The bitmap is released only if it still names this DC, so a claim by another DC survives.
    if (auto* bitmap = Find<BitmapObject>(state_.bitmap); bitmap && bitmap->selectedInto == self)
        bitmap->selectedInto = nullptr;
}

void DcObject::Reference(const void* handle, int delta) {
    if (Object* object = FindAnyObject(handle))
        object->references += delta;
}

void DcObject::ReferenceAll(const DcState& state, int delta) {
    Reference(state.brush, delta);
    Reference(state.pen, delta);
    Reference(state.font, delta);
    Reference(state.bitmap, delta);
}

int DcObject::Save() {
    saved_.push_back(state_);
    // Two states now hold the same handles, so each object gains a reference. The returned size is
    // the level that Restore accepts: 1 for the first save.
    ReferenceAll(state_, +1);
    return static_cast<int>(saved_.size());
}

bool DcObject::Restore(int level) {
    // Negative levels count back from the current state; positive ones name a saved state.
    const int count = static_cast<int>(saved_.size());
    // With three saved states, -1 gives 3 (the newest) and -3 gives 1 (the oldest); 0 and -4 both
    // give 0 and are refused.
    const int target = level < 0 ? count + level + 1 : level;
    if (target < 1 || target > count)
        return false;
    HBITMAP before = state_.bitmap;
    // Drops the target level and those above it. The current state gives up its references first;
    // the popped state brings along the ones Save counted, so nothing is added for it.
    while (static_cast<int>(saved_.size()) >= target) {
        ReferenceAll(state_, -1);
        state_ = std::move(saved_.back());
        saved_.pop_back();
    }
    // Ownership is settled once, between the first and the final bitmap, whatever the levels in
    // between had selected.
    if (before != state_.bitmap) {
        if (auto* old = Find<BitmapObject>(before); old && old->selectedInto == self)
            old->selectedInto = nullptr;
        if (auto* now = Find<BitmapObject>(state_.bitmap))
            now->selectedInto = self;
    }
    return true;
}

Surface* DcObject::DrawSurface() const {
    if (target_)
        return target_->TargetSurface();
    auto* bitmap = Find<BitmapObject>(state_.bitmap);
    return bitmap ? bitmap->surface.get() : nullptr;
}

POINT DcObject::DeviceOrigin() const {
    return target_ ? target_->Origin() : POINT{0, 0};
}

Region DcObject::DrawableRegion() const {
    Surface* surface = DrawSurface();
    if (!surface)
        return Region();
    Region region = target_ ? target_->Visible() : Region(surface->Bounds());
    region.Intersect(surface->Bounds());
    if (state_.clip) {
        // A copy is shifted, because the stored clip must stay in device coordinates: with the
        // origin at x 100, a clip from 0 to 10 covers surface columns 100 to 109.
        Region clip = *state_.clip;
        const POINT o = DeviceOrigin();
        clip.Offset(o.x, o.y);
        region.Intersect(clip);
    }
    return region;
}

POINT DcObject::ToDevice(POINT p) const {
    // A shift without scale: x 15 with window origin 10 and viewport origin 30 gives 35.
    return POINT{p.x - state_.windowOrg.x + state_.viewportOrg.x,
                 p.y - state_.windowOrg.y + state_.viewportOrg.y};
}

POINT DcObject::ToSurface(POINT p) const {
    const POINT d = ToDevice(p);
    const POINT o = DeviceOrigin();
    return POINT{d.x + o.x, d.y + o.y};
}

RECT DcObject::ToSurface(const RECT& r) const {
    const POINT a = ToSurface(POINT{r.left, r.top});
    const POINT b = ToSurface(POINT{r.right, r.bottom});
    return RECT{a.x, a.y, b.x, b.y};
}

RECT DcObject::ToDevice(const RECT& r) const {
    const POINT a = ToDevice(POINT{r.left, r.top});
    const POINT b = ToDevice(POINT{r.right, r.bottom});
    return RECT{a.x, a.y, b.x, b.y};
}

void DcObject::Drawn(const RECT& surfaceRect) const {
    if (target_ && surfaceRect.right > surfaceRect.left && surfaceRect.bottom > surfaceRect.top)
        target_->Drawn(surfaceRect);
}

HDC CreateDcObject(std::shared_ptr<DcTarget> target) {
    GdiGuard guard(GdiLock());
    auto object = std::make_unique<DcObject>(std::move(target));
    // The raw pointer is taken before the move hands the object over, as the handle is known only
    // after insertion.
    DcObject* dc = object.get();
    HDC handle = static_cast<HDC>(InsertObject(std::move(object)));
    dc->self = handle;
    // The constructor could not mark the bitmap, having no handle yet. A stock bitmap is left
    // unmarked.
    if (auto* bitmap = Find<BitmapObject>(dc->State().bitmap); bitmap && !bitmap->stock)
        bitmap->selectedInto = handle;
    return handle;
}

HDC CreateTargetDc(std::shared_ptr<DcTarget> target) {
    return CreateDcObject(std::move(target));
}

bool DestroyDc(HDC dc) {
    GdiGuard guard(GdiLock());
    if (!Find<DcObject>(dc))
        return false;
    return RemoveObject(dc);
}

} // namespace platform::gui::gdi
