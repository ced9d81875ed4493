/*
 * Keeps one record per client, in which opens and closes count the responses under way and stamp
 * the time. A video stays active while a response is open, then for a short while after the last
 * stamp. Both readers hand out copies taken under the lock.
 */
#include "VistagonServer/Conversion/VideoStreams.h"

namespace vistagon {

void VideoStreams::open(const std::string& client, std::int64_t video, Time at) {
    std::lock_guard guard(lock_);
    auto found = clients_.find(client);
    // Opening another video replaces the record; its open count starts over.
    if (found == clients_.end() || found->second.videoID != video)
        found = clients_.insert_or_assign(client, Client{video, 0, at}).first;
    found->second.open += 1;
    found->second.lastActivity = at;
}

void VideoStreams::close(const std::string& client, std::int64_t video, Time at) {
    std::lock_guard guard(lock_);
    const auto found = clients_.find(client);
    // A late close of a replaced video is ignored: after open 7, open 9 and close 7, video 9 still
    // has one open response.
    if (found == clients_.end() || found->second.videoID != video)
        return;
    if (found->second.open > 0)
        found->second.open -= 1;
    found->second.lastActivity = at;
}

std::optional<std::int64_t> VideoStreams::activeVideo(const std::string& client, Time at) const {
    std::lock_guard guard(lock_);
    const auto found = clients_.find(client);
    if (found == clients_.end())
        return std::nullopt;
    const auto& record = found->second;
    // At exactly ten seconds after the last activity the video no longer counts.
    if (record.open > 0 || at - record.lastActivity < lingering)
        return record.videoID;
    return std::nullopt;
}

std::optional<VideoStreams::Client> VideoStreams::record(const std::string& client) const {
    std::lock_guard guard(lock_);
    const auto found = clients_.find(client);
    if (found == clients_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace vistagon
