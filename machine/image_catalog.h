// The deliverable images a machine can load, by Windows file name: driver images for the
// kernel ("qxquintara_x64.sys" -> DriverEntry) and program and library images for the Win32
// stand-in. Deliverables and tests add their images to the process-wide catalog; every machine
// created afterwards has them (a machine can also be given images of its own).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/objects.h"
#include "platform/win32/image_registry.h"

namespace machine {

struct DriverImage {
    std::u16string fileName; // "qxquintara_x64.sys"
    PDRIVER_INITIALIZE entry = nullptr;
};

class ImageCatalog {
public:
    static ImageCatalog& Global();

    // Adds an image or replaces the one with the same file name.
    void AddDriver(DriverImage image);
    void AddProgram(platform::win32::Image image);
    void RemoveDriver(std::u16string_view fileName);
    bool HasDriver(std::u16string_view fileName) const;
    std::vector<DriverImage> Drivers() const;
    std::vector<platform::win32::Image> Programs() const;

private:
    mutable std::mutex mutex_;
    std::vector<DriverImage> drivers_;
    std::vector<platform::win32::Image> programs_;
};

} // namespace machine
