#include "diag/zentorspy_image.h"

#include <span>

std::span<const unsigned char> ZentorSpyResources();

platform::win32::Image ZentorSpyImage(const char16_t* path) {
    platform::win32::Image image;
    image.path = path;
    image.wWinMain = ZentorSpyWinMain;
    image.resources = ZentorSpyResources();
    return image;
}
