#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/UUID.h"

namespace vistagon {

/// A photo prepared for a TV: one complete JPEG file.
struct ServedPhoto {
    /// Random, made when the photo is prepared; the TV fetches the photo by it.
    UUID id;
    std::string title;
    std::string data;

    bool operator==(const ServedPhoto&) const = default;
};

/// The photo each TV is shown now, keyed by the TV's device URL; one per media server, thread-safe.
/// Preparing photos comes with the photo routes.
class ServedPhotos {
public:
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
