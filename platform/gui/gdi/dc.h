// Device contexts: a memory DC draws into the bitmap selected into it; any other DC draws
// into a part of a surface that its target names (a window's pixels, the screen). A DC keeps
// its attributes (colours, modes, origins, selected objects, clip region) in a state that
// SaveDC pushes and RestoreDC pops.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/gdi/objects.h"

namespace platform::gui::gdi {

// Where a DC that is not a memory DC draws. Called with the GDI lock held.
class DcTarget {
public:
    virtual ~DcTarget() = default;
    // The surface drawn into; null when there is nothing to draw on (a hidden window).
    virtual Surface* TargetSurface() = 0;
    // Where the DC's device point (0,0) lies on the surface.
    virtual POINT Origin() = 0;
    // The pixels the DC may touch, in surface coordinates.
    virtual Region Visible() = 0;
    // Told after pixels of the surface changed (surface coordinates), e.g. to show them.
    virtual void Drawn(const RECT& surfaceRect) {}
};

struct DcState {
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
    UINT textAlign = 0;
    int textCharExtra = 0;
    POINT brushOrg{};
    POINT viewportOrg{};
    POINT windowOrg{};
    POINT position{};
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = RGB(0, 0, 0);
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr; // memory DCs only
    // The clip region in device coordinates; none means the whole surface.
    std::optional<Region> clip;
};

class DcObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Dc;
    // A memory DC when `target` is null.
    explicit DcObject(std::shared_ptr<DcTarget> target);
    ~DcObject() override;

    // The DC's own handle, set when it enters the table.
    HDC self = nullptr;

    bool Memory() const { return !target_; }
    DcTarget* Target() const { return target_.get(); }
    const DcState& State() const { return state_; }
    DcState& MutableState() { return state_; }

    // Replaces one selected object in the current state, keeping reference counts right.
    template <class H>
    void SetSelected(H DcState::*slot, H object) {
        SetObjectRef(state_.*slot, object);
    }

    int Save();
    bool Restore(int level);
    int SavedCount() const { return static_cast<int>(saved_.size()); }

    // The surface drawn into and where device (0,0) lies on it; null surface: nothing to
    // draw on.
    Surface* DrawSurface() const;
    POINT DeviceOrigin() const;
    // The pixels a drawing may touch, in surface coordinates: the target's visible part (or
    // the bitmap) within the clip region.
    Region DrawableRegion() const;
    // Logical to surface coordinates.
    POINT ToSurface(POINT logical) const;
    POINT ToDevice(POINT logical) const;
    // Rectangles map corner by corner (MM_TEXT keeps their order).
    RECT ToSurface(const RECT& logical) const;
    RECT ToDevice(const RECT& logical) const;
    // Tells the target that pixels changed.
    void Drawn(const RECT& surfaceRect) const;

private:
    template <class H>
    void SetObjectRef(H& slot, H object) {
        Reference(object, +1);
        Reference(slot, -1);
        slot = object;
    }
    static void Reference(const void* handle, int delta);
    static void ReferenceAll(const DcState& state, int delta);

    std::shared_ptr<DcTarget> target_;
    DcState state_;
    std::vector<DcState> saved_;
};

// Enters a new DC (a memory DC when `target` is null).
HDC CreateDcObject(std::shared_ptr<DcTarget> target);
// Creates a DC that draws into a target (the window manager's window and screen DCs).
HDC CreateTargetDc(std::shared_ptr<DcTarget> target);
// Destroys such a DC; false when the handle is no DC.
bool DestroyDc(HDC dc);

} // namespace platform::gui::gdi
