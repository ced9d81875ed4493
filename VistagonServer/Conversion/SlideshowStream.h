#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/Conversion/ServedPhotos.h"

namespace vistagon {

class SlideshowError : public UserError {
public:
    using UserError::UserError;
};

/// One TV's endless slideshow video, fed from its current photo. For now only what the registry and the
/// playback sessions need: its id, the photo and closing; the encoders and the response come with the
/// slideshow route.
class SlideshowStream {
public:
    explicit SlideshowStream(ServedPhoto photo) : photo_(std::move(photo)) {}
    SlideshowStream(const SlideshowStream&) = delete;
    SlideshowStream& operator=(const SlideshowStream&) = delete;

    const UUID& id() const { return id_; }

    /// Replaces the picture every encoder feeds. Throws `SlideshowError` once the stream is closed.
    void show(ServedPhoto photo);
    /// The current photo's JPEG bytes; empty once closed.
    std::string currentFrame() const;
    /// Idempotent and final.
    void close();
    bool isClosed() const;

private:
    const UUID id_ = UUID::random();
    mutable std::mutex lock_;
    ServedPhoto photo_;
    bool closed_ = false;
};

}  // namespace vistagon
