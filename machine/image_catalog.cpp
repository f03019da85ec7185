#include "machine/image_catalog.h"

#include "platform/base/wide_string.h"

namespace machine {

ImageCatalog& ImageCatalog::Global() {
    static ImageCatalog catalog;
    return catalog;
}

void ImageCatalog::AddDriver(DriverImage image) {
    std::lock_guard lock(mutex_);
    for (DriverImage& existing : drivers_)
        if (platform::base::EqualNoCase(existing.fileName, image.fileName)) {
            existing = std::move(image);
            return;
        }
    drivers_.push_back(std::move(image));
}

void ImageCatalog::AddProgram(platform::win32::Image image) {
    std::lock_guard lock(mutex_);
    for (platform::win32::Image& existing : programs_)
        if (platform::base::EqualNoCase(existing.FileName(), image.FileName())) {
            existing = std::move(image);
            return;
        }
    programs_.push_back(std::move(image));
}

void ImageCatalog::RemoveDriver(std::u16string_view fileName) {
    std::lock_guard lock(mutex_);
    std::erase_if(drivers_, [&](const DriverImage& image) {
        return platform::base::EqualNoCase(image.fileName, fileName);
    });
}

bool ImageCatalog::HasDriver(std::u16string_view fileName) const {
    std::lock_guard lock(mutex_);
    for (const DriverImage& image : drivers_)
        if (platform::base::EqualNoCase(image.fileName, fileName))
            return true;
    return false;
}

std::vector<DriverImage> ImageCatalog::Drivers() const {
    std::lock_guard lock(mutex_);
    return drivers_;
}

std::vector<platform::win32::Image> ImageCatalog::Programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
}

} // namespace machine
