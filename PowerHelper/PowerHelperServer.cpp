#include "PowerHelper/PowerHelperServer.h"

#include <sys/stat.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "Platform/AsyncDeadline.h"
#include "Platform/UserError.h"
#include "PowerHelper/PowerHelperProtocol.h"

namespace vistagon {

namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
constexpr auto tupled = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct PowerHelperServer::State {
    State(asio::any_io_executor executor, Clock& clock, PowerHolder& holder, CallerCheck check, Logger logger,
          Limits limits)
        : executor(executor), clock(clock), holder(holder), check(std::move(check)), logger(std::move(logger)),
          limits(limits), acceptor(executor) {}

    asio::any_io_executor executor;
    Clock& clock;
    PowerHolder& holder;
    CallerCheck check;
    Logger logger;
    Limits limits;
    Acceptor acceptor;
    std::size_t open = 0;
    bool crowdLogged = false;
    PowerHolder::ConnectionId nextId = 0;
    bool stopped = false;
    std::set<Socket*> sockets;  // the open connections, closed when the server goes
};

namespace {

// The answer to one line; calls that touch the holder run here, on its executor.
std::string answer(PowerHelperServer::State& state, PowerHolder::ConnectionId id, std::string_view line) {
    using namespace PowerHelperProtocol;
    const auto parsed = parseCall(line);
    if (const auto* bad = std::get_if<BadCall>(&parsed)) {
        state.logger.error("Refused a call: {}", bad->reason);
        return encodeRefusal(*bad);
    }
    const auto& call = std::get<Call>(parsed);
    switch (call.operation) {
    case Operation::version: return encodeAnswer(call.id, std::to_string(version));
    case Operation::hold: return encodeAnswer(call.id, state.holder.hold(id) ? "true" : "false");
    case Operation::release: state.holder.release(id); return encodeAnswer(call.id, "null");
    }
    return {};
}

// Answers the calls of one checked caller until it hangs up, breaks the line rules, or the server goes.
asio::awaitable<void> serveCalls(std::shared_ptr<PowerHelperServer::State> state, Socket& socket,
                                 PowerHolder::ConnectionId id) {
    std::string buffer;
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline == std::string::npos) {
            if (buffer.size() >= PowerHelperProtocol::maximumLineLength) {
                state->logger.error("Closed a connection whose line is longer than {} bytes",
                                    PowerHelperProtocol::maximumLineLength);
                co_return;
            }
            boost::system::error_code error;
            std::size_t read = 0;
            if (buffer.empty()) {
                // Between calls a caller may stay silent as long as it likes: the app waits a minute between beats.
                std::tie(error, read) = co_await socket.async_read_some(asio::buffer(chunk), tupled);
            } else {
                auto result = co_await withDeadline(state->clock, state->limits.partialLineLimit,
                                                    socket.async_read_some(asio::buffer(chunk), tupled));
                // A read cut off by the deadline may still report its own end, as operation_aborted.
                if (!timedOut(result))
                    std::tie(error, read) = std::get<0>(result);
                if (timedOut(result) || (error == asio::error::operation_aborted && !state->stopped)) {
                    state->logger.error("Closed a connection that left a line unfinished");
                    co_return;
                }
            }
            if (error || state->stopped)
                co_return;
            buffer.append(chunk.data(), read);
            continue;
        }
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        std::string reply = answer(*state, id, line);
        reply.push_back('\n');
        const auto [error, written] = co_await asio::async_write(socket, asio::buffer(reply), tupled);
        if (error || state->stopped)
            co_return;
    }
}

asio::awaitable<void> serveConnection(std::shared_ptr<PowerHelperServer::State> state, Socket socket) {
    state->sockets.insert(&socket);
    const auto peer = socketPeer(socket.native_handle());
    std::optional<std::string> refusal;
    if (!peer)
        refusal = "The kernel does not name the caller.";
    else
        refusal = state->check.refusal(*peer);
    if (refusal) {
        // Nothing it sent is read: it changes no state and gets no answer.
        state->logger.error("Refused a caller: {}", *refusal);
    } else {
        const auto id = ++state->nextId;
        state->holder.connectionOpened(id);
        co_await serveCalls(state, socket, id);
        if (!state->stopped)
            state->holder.connectionClosed(id);
    }
    state->sockets.erase(&socket);
    boost::system::error_code ignored;
    socket.close(ignored);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<PowerHelperServer::State> state) {
    for (;;) {
        auto [error, socket] = co_await state->acceptor.async_accept(tupled);
        if (state->stopped || error == asio::error::operation_aborted)
            co_return;
        if (error)
            continue;  // a caller that gave up before we got to it, or out of descriptors for a moment
        if (state->open >= state->limits.maximumConnections) {
            if (!std::exchange(state->crowdLogged, true))
                state->logger.error("Closing new connections: {} are open already", state->open);
            continue;  // the socket closes as it goes out of scope
        }
        state->crowdLogged = false;
        ++state->open;
        asio::co_spawn(
            state->executor,
            [](std::shared_ptr<PowerHelperServer::State> state, Socket socket) -> asio::awaitable<void> {
                co_await serveConnection(state, std::move(socket));
                --state->open;
            }(state, std::move(socket)),
            asio::detached);
    }
}

}  // namespace

PowerHelperServer::PowerHelperServer(asio::any_io_executor executor, Clock& clock, PowerHolder& holder,
                                     CallerCheck check, Logger logger, Limits limits)
    : state_(std::make_shared<State>(std::move(executor), clock, holder, std::move(check), std::move(logger), limits)) {
}

PowerHelperServer::PowerHelperServer(asio::any_io_executor executor, Clock& clock, PowerHolder& holder,
                                     CallerCheck check, Logger logger)
    : PowerHelperServer(std::move(executor), clock, holder, std::move(check), std::move(logger), Limits{}) {}

PowerHelperServer::~PowerHelperServer() {
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (Socket* socket : state_->sockets)
        socket->close(ignored);
}

void PowerHelperServer::serveListeningSocket(int descriptor) {
    boost::system::error_code error;
    state_->acceptor.assign(asio::local::stream_protocol(), descriptor, error);
    if (error)
        throw UserError(fmt::format("The power helper cannot serve the socket it was given: {}.", error.message()));
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

void PowerHelperServer::listenAt(const std::filesystem::path& path) {
    std::error_code removed;
    std::filesystem::remove(path, removed);
    boost::system::error_code error;
    const asio::local::stream_protocol::endpoint endpoint(path.string());
    state_->acceptor.open(endpoint.protocol(), error);
    if (!error)
        state_->acceptor.bind(endpoint, error);
    if (!error)
        state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Anyone may knock; the caller check decides who is heard, as with the socket systemd makes.
    if (!error && ::chmod(path.c_str(), 0666) != 0)
        error = boost::system::error_code(errno, boost::system::generic_category());
    if (error)
        throw UserError(fmt::format("The power helper cannot listen at {}: {}.", path.string(), error.message()));
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

std::size_t PowerHelperServer::openConnections() const { return state_->open; }

}  // namespace vistagon
