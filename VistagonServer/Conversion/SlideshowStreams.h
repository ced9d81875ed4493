#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/UUID.h"
#include "VistagonServer/Conversion/SlideshowStream.h"

namespace vistagon {

/// The slideshow stream of each TV, keyed by its device URL; one per media server, thread-safe. Streams are
/// closed after the registry's lock is released, never under it.
class SlideshowStreams {
public:
    std::shared_ptr<SlideshowStream> stream(const std::string& television) const;
    /// The registered stream with that id, whatever TV it belongs to.
    std::shared_ptr<SlideshowStream> stream(const UUID& id) const;
    /// Puts `stream` (or nothing) in place of the TV's stream in one step and returns the one it had, for the
    /// caller to close. After `closeAll` a stream is closed instead and `SlideshowError` thrown.
    std::shared_ptr<SlideshowStream> replace(const std::string& television, std::shared_ptr<SlideshowStream> stream);
    /// Removes the TV's entry only while it is still `stream` (a start on the TV that failed).
    void remove(const std::string& television, const std::shared_ptr<SlideshowStream>& stream);
    /// Empties the registry for good, then closes every stream it held; the media server does this when it stops.
    void closeAll();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<SlideshowStream>> streams_;
    bool closed_ = false;
};

}  // namespace vistagon
