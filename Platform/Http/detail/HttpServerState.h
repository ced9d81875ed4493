/*
 * Holds what the server and its connections share: the executor, router, configuration, listening
 * socket and TLS context, plus a registry of live connections. A connection is admitted through
 * addConnection(), may swap its canceller, and leaves through removeConnection(). cancelAll()
 * closes the registry for good and tells every registered connection to end. The mutex guards only
 * the registry, its id counter and the stopping flag.
 */
#pragma once

// The server's shared state; Beast and Asio socket headers, include only from the server's .cpp files.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"

namespace vistagon {

struct HttpServer::State {
    boost::asio::any_io_executor executor;
    boost::asio::strand<boost::asio::any_io_executor> acceptorStrand;
    std::shared_ptr<const HttpRouter> router;
    HttpServerConfiguration configuration;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<boost::asio::ssl::context> tls;
    std::uint16_t port = 0;

    State(boost::asio::any_io_executor executor, std::shared_ptr<const HttpRouter> router,
          HttpServerConfiguration configuration)
        : executor(executor), acceptorStrand(boost::asio::make_strand(executor)), router(std::move(router)),
          configuration(std::move(configuration)) {}

    void log(HttpLogLevel level, std::string_view message) const {
        if (configuration.log)
            configuration.log(level, message);
    }

    /// Connections register a canceller, called from any thread; `hard` closes the socket at once, otherwise the
    /// connection ends itself politely (a WebSocket sends its close frame).
    using Canceller = std::function<void(bool hard)>;

    // Returns nothing when the server is stopping or full; with maxConnections at 2, a third
    // connection is refused until one of the others is removed.
    std::optional<std::uint64_t> addConnection(Canceller canceller) {
        std::lock_guard lock(mutex);
        if (stopping || connections.size() >= configuration.maxConnections)
            return std::nullopt;
        // Ids count up and are not reused, so a late call with an old id cannot hit a newer
        // connection.
        const auto id = nextConnection++;
        connections.emplace(id, std::move(canceller));
        return id;
    }
    // Does nothing if the id has already been removed.
    void replaceCanceller(std::uint64_t id, Canceller canceller) {
        std::lock_guard lock(mutex);
        if (const auto found = connections.find(id); found != connections.end())
            found->second = std::move(canceller);
    }
    void removeConnection(std::uint64_t id) {
        std::lock_guard lock(mutex);
        connections.erase(id);
    }
    std::size_t connectionCount() const {
        std::lock_guard lock(mutex);
        return connections.size();
    }
    void cancelAll(bool hard) {
        std::vector<Canceller> cancellers;
        {
            std::lock_guard lock(mutex);
            // Set under the same lock as the snapshot, so a connection is either in the copied
            // list or refused by addConnection(); none slips in between.
            stopping = true;
            for (const auto& [id, canceller] : connections)
                cancellers.push_back(canceller);
        }
        // Called without the lock, because a canceller may lead to removeConnection(), which takes
        // the same non-recursive mutex and would deadlock.
        for (const auto& canceller : cancellers)
            canceller(hard);
    }

    mutable std::mutex mutex;
    std::map<std::uint64_t, Canceller> connections;
    std::uint64_t nextConnection = 1;
    bool stopping = false;
};

}  // namespace vistagon
