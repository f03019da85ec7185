#include "machine/system_libraries.h"

#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/win32/libloaderapi.h"

std::span<const unsigned char> Winhlp32Resources();

namespace machine {

using platform::win32::Image;

Image User32Image() {
    Image image;
    image.path = u"C:\\Windows\\System32\\user32.dll";
    image.shared = true;
    image.exports = {{"SetLayeredWindowAttributes", AsExport(&SetLayeredWindowAttributes)}};
    return image;
}

Image Msimg32Image() {
    Image image;
    image.path = u"C:\\Windows\\System32\\msimg32.dll";
    image.shared = true;
    image.exports = {{"GradientFill", AsExport(&GradientFill)},
                     {"AlphaBlend", AsExport(&AlphaBlend)},
                     {"TransparentBlt", AsExport(&TransparentBlt)}};
    return image;
}

// Loaded as a library only for its resources; it is never run.
Image Winhlp32Image() {
    Image image;
    image.path = u"C:\\Windows\\winhlp32.exe";
    image.shared = true;
    image.resources = Winhlp32Resources();
    return image;
}

void RegisterSystemLibraries(platform::win32::ImageRegistry& images) {
    images.Register(User32Image());
    images.Register(Msimg32Image());
    images.Register(Winhlp32Image());
}

} // namespace machine
