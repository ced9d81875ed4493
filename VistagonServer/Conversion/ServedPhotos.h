#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UUID.h"
#include "Platform/UserError.h"

namespace vistagon {

/// A photo prepared for a TV: one complete JPEG file.
struct ServedPhoto {
    /// Random, made when the photo is prepared; the TV fetches the photo by it.
    UUID id;
    std::string title;
    std::string data;

    bool operator==(const ServedPhoto&) const = default;
};

/// An image that could not be made into a photo for a TV: unreadable, unsupported, damaged or too large.
class PhotoError : public UserError {
public:
    PhotoError();
};

/// The photo each TV is shown now, keyed by the TV's device URL; one per media server, thread-safe.
class ServedPhotos {
public:
    /// The longest side of a prepared photo; smaller images keep their size.
    static constexpr int maximumSide = 1920;
    /// The frame a letterboxed photo fills.
    static constexpr int letterboxWidth = 1280;
    static constexpr int letterboxHeight = 720;

    /// Makes the JPEG (quality 90, sRGB) a TV is given from image bytes (JPEG, PNG, TIFF, HEIC/HEIF, WebP, GIF):
    /// the whole picture turned upright by its orientation tag and scaled down to `maximumSide` at most; with
    /// `letterbox` that picture scaled to touch the edges of a black 1280 by 720 frame, centred. The result has a
    /// new random id. Throws `PhotoError` for anything it cannot read, and for images too large to decode in
    /// bounded memory. Pure and CPU-bound: call it off the event loops; any thread, many at once.
    static ServedPhoto prepare(std::string_view image, std::string title, bool letterbox);

    /// Gives the TV this photo in place of the one it had.
    void show(const std::string& television, ServedPhoto photo);
    /// A copy of the photo with that id, if a TV is still shown it.
    std::optional<ServedPhoto> photo(const UUID& id) const;
    /// Forgets every photo; the media server does this when it stops.
    void removeAll();

private:
    mutable std::mutex lock_;
    std::map<std::string, ServedPhoto> photos_;
};

}  // namespace vistagon
