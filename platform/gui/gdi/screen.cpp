#include "platform/gui/gdi/screen.h"

namespace platform::gui::gdi {
namespace {

class PlainScreen : public DcTarget {
public:
    Surface* TargetSurface() override { return &surface_; }
    POINT Origin() override { return POINT{0, 0}; }
    Region Visible() override { return Region(surface_.Bounds()); }

private:
    Surface surface_{1024, 768, 32};
};

std::shared_ptr<DcTarget>& Current() {
    static std::shared_ptr<DcTarget> target;
    return target;
}

} // namespace

std::shared_ptr<DcTarget> ScreenTarget() {
    GdiGuard guard(GdiLock());
    auto& target = Current();
    if (!target)
        target = std::make_shared<PlainScreen>();
    return target;
}

void SetScreenTarget(std::shared_ptr<DcTarget> target) {
    GdiGuard guard(GdiLock());
    Current() = std::move(target);
}

SIZE ScreenSize() {
    GdiGuard guard(GdiLock());
    Surface* s = ScreenTarget()->TargetSurface();
    return s ? SIZE{s->Width(), s->Height()} : SIZE{0, 0};
}

} // namespace platform::gui::gdi
