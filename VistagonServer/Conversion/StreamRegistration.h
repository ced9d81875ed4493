#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vistagon {

class SleepGuard;
class VideoStreams;

/// One response's open stream, counted for its client from `open` until `close` or the registration's end, each at
/// most once: with the sleep guard and, for a library video, in the video streams. Without a client (a HEAD request,
/// a request without an address) nothing is counted. Thread-safe; the guard and the video streams must outlive it.
class StreamRegistration {
public:
    StreamRegistration(SleepGuard& guard, std::optional<std::string> client);
    /// Also records that the client is sent library video `video`.
    StreamRegistration(SleepGuard& guard, std::optional<std::string> client, VideoStreams& videos, std::int64_t video);
    ~StreamRegistration();
    StreamRegistration(const StreamRegistration&) = delete;
    StreamRegistration& operator=(const StreamRegistration&) = delete;

    /// Counts the stream when `status` is one that sends a body (200 or 206).
    void open(unsigned status = 200);
    /// Gives the count back if it was taken.
    void close();
    /// A response's release action (or a body's completion) that closes `registration`, holding it until then.
    static std::function<void()> closing(std::shared_ptr<StreamRegistration> registration);

private:
    SleepGuard& guard_;
    const std::optional<std::string> client_;
    VideoStreams* const videos_ = nullptr;
    const std::int64_t video_ = 0;
    std::mutex lock_;
    bool opened_ = false;  // these two under the lock
    bool counted_ = false;
};

}  // namespace vistagon
