#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "PowerHelper/CallerCheck.h"
#include "PowerHelper/PowerHolder.h"

namespace vistagon {

/// Serves the line protocol on a listening Unix socket: checks each caller when its connection is taken (a refused one
/// is closed without an answer and logged), then answers every call on it in order, as long as every call comes from
/// that same process still running the same program (checked again before each answer). Runs on the holder's executor.
class PowerHelperServer {
public:
    struct Limits {
        /// Connections served at once; later ones are closed at once until one ends.
        std::size_t maximumConnections = 64;
        /// How long a begun line may stay unfinished before the connection is closed.
        std::chrono::milliseconds partialLineLimit = std::chrono::seconds(10);
    };

    /// `holder` and `clock` must outlive the server.
    PowerHelperServer(asio::any_io_executor executor, Clock& clock, PowerHolder& holder, CallerCheck check,
                      Logger logger, Limits limits);
    PowerHelperServer(asio::any_io_executor executor, Clock& clock, PowerHolder& holder, CallerCheck check,
                      Logger logger);
    /// Closes the listening socket and every connection.
    ~PowerHelperServer();
    PowerHelperServer(const PowerHelperServer&) = delete;
    PowerHelperServer& operator=(const PowerHelperServer&) = delete;

    /// Serves a listening socket it then owns (the one systemd hands over). Throws `UserError` when it is not one.
    void serveListeningSocket(int descriptor);
    /// Makes a socket at `path` (replacing an old one) that everyone may connect to, and serves it. Throws
    /// `UserError` when it cannot.
    void listenAt(const std::filesystem::path& path);

    /// Connections open now, refused ones included until they are closed.
    std::size_t openConnections() const;

    struct State;  // shared with the connections' coroutines

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
