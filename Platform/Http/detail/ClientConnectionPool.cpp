#include "Platform/Http/detail/ClientConnectionPool.h"

#include <poll.h>

namespace vistagon::detail {

namespace {

// An idle connection has nothing to read: a readable one was closed by the server (end of stream, a TLS close
// alert) or carries bytes that belong to no request of ours. Either way it cannot carry the next request.
bool isQuiet(ConnectionStream& connection) {
    pollfd entry{connection.next_layer().socket().native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

std::unique_ptr<ConnectionStream> ClientConnectionPool::take(const std::string& server) {
    std::vector<Idle> dropped;
    std::unique_ptr<ConnectionStream> found;
    {
        const std::lock_guard held(mutex_);
        const auto oldest = std::chrono::steady_clock::now() - lifetime;
        for (auto at = idle_.begin(); at != idle_.end();) {
            if (at->since < oldest || (!found && at->server == server && !isQuiet(*at->connection))) {
                dropped.push_back(std::move(*at));
                at = idle_.erase(at);
            } else if (!found && at->server == server) {
                found = std::move(at->connection);
                at = idle_.erase(at);
            } else {
                ++at;
            }
        }
    }
    // Closed outside the lock: `dropped` goes here.
    return found;
}

void ClientConnectionPool::put(std::string server, std::unique_ptr<ConnectionStream> connection) {
    std::vector<Idle> dropped;
    {
        const std::lock_guard held(mutex_);
        if (idle_.size() >= capacity) {
            dropped.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        idle_.push_back(Idle{std::move(server), std::move(connection), std::chrono::steady_clock::now()});
    }
}

void ClientConnectionPool::clear() {
    std::vector<Idle> dropped;
    const std::lock_guard held(mutex_);
    dropped.swap(idle_);
}

}  // namespace vistagon::detail
