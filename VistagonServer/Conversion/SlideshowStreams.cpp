/*
 * Keeps at most one stream per TV in a map under a single lock. Lookups hand out shared pointers,
 * so a stream found stays valid after it is replaced or removed here.
 */
#include "VistagonServer/Conversion/SlideshowStreams.h"

namespace vistagon {

std::shared_ptr<SlideshowStream> SlideshowStreams::stream(const std::string& television) const {
    std::lock_guard guard(lock_);
    const auto found = streams_.find(television);
    return found == streams_.end() ? nullptr : found->second;
}

std::shared_ptr<SlideshowStream> SlideshowStreams::stream(const UUID& id) const {
    std::lock_guard guard(lock_);
    // The map is keyed by TV, so a search by id walks all entries.
    for (const auto& [television, stream] : streams_)
        if (stream->id() == id)
            return stream;
    return nullptr;
}

std::shared_ptr<SlideshowStream> SlideshowStreams::replace(const std::string& television,
                                                           std::shared_ptr<SlideshowStream> stream) {
    std::unique_lock guard(lock_);
    // A stopped server serves nothing: a stream registered now would run unseen until the process ends.
    if (stream && closed_) {
        guard.unlock();
        stream->close();
        throw SlideshowError::stopped();
    }
    std::shared_ptr<SlideshowStream> old;
    if (const auto found = streams_.find(television); found != streams_.end()) {
        // Moved out before the erase, so the caller receives the old stream still open.
        old = std::move(found->second);
        streams_.erase(found);
    }
    if (stream)
        streams_.emplace(television, std::move(stream));
    return old;
}

void SlideshowStreams::remove(const std::string& television, const std::shared_ptr<SlideshowStream>& stream) {
    std::lock_guard guard(lock_);
    // If stream A fails to start after B has replaced it, the pointers differ and B stays
    // registered.
    if (const auto found = streams_.find(television); found != streams_.end() && found->second == stream)
        streams_.erase(found);
}

void SlideshowStreams::closeAll() {
    std::map<std::string, std::shared_ptr<SlideshowStream>> taken;
    {
        std::lock_guard guard(lock_);
        // Set under the same lock as the swap, so no `replace` can slip a stream in between.
        closed_ = true;
        taken.swap(streams_);
    }
    for (const auto& [television, stream] : taken)
        stream->close();
}

}  // namespace vistagon
