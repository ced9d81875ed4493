#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vistagon {

/// Which video each client (a TV, keyed by its IP address) is being sent, and how many of its responses are
/// still open. Shared by all request handlers; every operation is atomic. Times are passed in so that callers
/// decide the clock (tests use fixed instants).
class VideoStreams {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Client {
        std::int64_t videoID = 0;
        /// Responses of that video still being sent to the client; never negative.
        int open = 0;
        Time lastActivity{};
        friend bool operator==(const Client&, const Client&) = default;
    };

    /// A closed stream still counts as watched for this long after its last open or close.
    static constexpr std::chrono::duration<double> lingering{10.0};

    void open(const std::string& client, std::int64_t video, Time at);
    void close(const std::string& client, std::int64_t video, Time at);
    std::optional<std::int64_t> activeVideo(const std::string& client, Time at) const;
    std::optional<Client> record(const std::string& client) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, Client> clients_;
};

}  // namespace vistagon
