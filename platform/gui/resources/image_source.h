// The resource layer's source of images for GDI's LoadImageW (bitmaps and icons of a
// program's resources). Installed once per process; every routine of the layer does it.
#pragma once

namespace platform::gui::resources {

void InstallImageSource();

} // namespace platform::gui::resources
