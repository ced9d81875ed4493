#pragma once

// The open connections of one HTTP client that finished a request and may carry the next one to the same server.
// Include only from the HTTP client's .cpp files.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Http/detail/ConnectionStream.h"

namespace vistagon::detail {

/// Thread-safe. A connection is used by one request at a time: `take` hands it over and `put` gives it back.
class ClientConnectionPool {
public:
    /// How long an unused connection is kept: well below what servers commonly wait for a next request (our own
    /// server waits a minute), so a kept connection is rarely one the server is just closing.
    static constexpr auto lifetime = std::chrono::seconds(15);
    /// Idle connections kept at most; the oldest goes first.
    static constexpr std::size_t capacity = 4;

    /// An idle connection to `server` that is still open and quiet, or none. Connections found closed by the server,
    /// or with bytes nobody asked for, or past their lifetime, are dropped on the way.
    std::unique_ptr<ConnectionStream> take(const std::string& server);
    /// Keeps a connection that finished its exchange cleanly, for the next request to `server`.
    void put(std::string server, std::unique_ptr<ConnectionStream> connection);
    /// Closes every idle connection.
    void clear();

private:
    struct Idle {
        std::string server;
        std::unique_ptr<ConnectionStream> connection;
        std::chrono::steady_clock::time_point since;
    };

    std::mutex mutex_;
    std::vector<Idle> idle_;
};

}  // namespace vistagon::detail
