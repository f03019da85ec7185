#include "platform/win32/image_registry.h"

#include <memory>

#include "platform/base/wide_path.h"
#include "platform/base/wide_string.h"

namespace platform::win32 {

using base::EqualNoCase;

std::u16string_view Image::FileName() const {
    const std::u16string_view full(path);
    const auto parts = base::SplitPath(full);
    const std::size_t start = parts.drive.size() + parts.directory.size();
    return full.substr(start);
}

FARPROC Image::Export(std::string_view name) const {
    for (const auto& entry : exports)
        if (entry.name == name)
            return entry.routine;
    return nullptr;
}

bool ImageRegistry::Register(Image image) {
    if (image.FileName().empty() || (image.wmain != nullptr && image.wWinMain != nullptr))
        return false;
    std::lock_guard lock(mutex_);
    for (auto& existing : images_) {
        if (EqualNoCase(existing->FileName(), image.FileName())) {
            *existing = std::move(image);
            return true;
        }
    }
    images_.push_back(std::make_unique<Image>(std::move(image)));
    return true;
}

const Image* ImageRegistry::Find(std::u16string_view nameOrPath) const {
    const bool isPath = nameOrPath.find_first_of(u"\\/:") != std::u16string_view::npos;
    const auto parts = base::SplitPath(nameOrPath);
    std::lock_guard lock(mutex_);
    for (const auto& image : images_) {
        if (isPath) {
            if (EqualNoCase(image->path, nameOrPath))
                return image.get();
            continue;
        }
        const std::u16string_view file = image->FileName();
        if (EqualNoCase(file, nameOrPath))
            return image.get();
        if (parts.extension.empty() && !image->IsProgram() &&
            EqualNoCase(file, std::u16string(nameOrPath) + u".dll"))
            return image.get();
    }
    return nullptr;
}

bool ImageRegistry::Remove(std::u16string_view fileName) {
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(
        images_, [&](const auto& image) { return EqualNoCase(image->FileName(), fileName); });
    return removed > 0;
}

std::vector<std::u16string> ImageRegistry::FileNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    for (const auto& image : images_)
        names.emplace_back(image->FileName());
    return names;
}

} // namespace platform::win32
