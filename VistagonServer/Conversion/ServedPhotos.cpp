/*
 * Turns image bytes into a JPEG under a fresh id, and keeps the latest photo per TV in a map
 * behind one lock. Preparing touches no shared state, so slow encoding does not hold up a lookup.
 */
#include "VistagonServer/Conversion/ServedPhotos.h"

#include "VistagonServer/Conversion/detail/PhotoImage.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

PhotoError::PhotoError() : UserError(localized("Could not prepare this photo for the TV. Choose another image.")) {}

ServedPhoto ServedPhotos::prepare(std::string_view image, std::string title, bool letterbox) {
    auto jpeg = detail::photoJPEG(image, letterbox);
    if (!jpeg)
        throw PhotoError();
    return ServedPhoto{UUID::random(), std::move(title), std::move(*jpeg)};
}

void ServedPhotos::show(const std::string& television, ServedPhoto photo) {
    std::lock_guard guard(lock_);
    photos_.insert_or_assign(television, std::move(photo));
}

std::optional<ServedPhoto> ServedPhotos::photo(const UUID& id) const {
    std::lock_guard guard(lock_);
    // The map is keyed by TV, so an id needs a scan; the id of a replaced photo finds nothing.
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
