// The system's deliverables in the image catalog of every program linked with this file
// (the quintara-machine command): each registers under its Windows file name.
#include "driver/core/driver_entry.h"
#include "machine/image_catalog.h"
#include "service/service_image.h"

namespace machine {
namespace {

const bool gRegistered = [] {
    ImageCatalog::Global().AddDriver({kDriverImageName, DriverEntry});
    ImageCatalog::Global().AddProgram(ServiceImage());
    return true;
}();

} // namespace
} // namespace machine
