#include "VistagonServer/Conversion/ServedPhotos.h"

namespace vistagon {

void ServedPhotos::show(const std::string& television, ServedPhoto photo) {
    std::lock_guard guard(lock_);
    photos_.insert_or_assign(television, std::move(photo));
}

std::optional<ServedPhoto> ServedPhotos::photo(const UUID& id) const {
    std::lock_guard guard(lock_);
    for (const auto& [television, photo] : photos_)
        if (photo.id == id)
            return photo;
    return std::nullopt;
}

void ServedPhotos::removeAll() {
    std::lock_guard guard(lock_);
    photos_.clear();
}

}  // namespace vistagon
