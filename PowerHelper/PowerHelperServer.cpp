#include "PowerHelper/PowerHelperServer.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <span>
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

// The kernel names the writer of every message read from a socket that asks for it, and never joins two writers'
// bytes in one read. Set on the listening socket, it holds for connections not yet taken too.
boost::system::error_code askForWriters(int descriptor) {
    const int on = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return {errno, boost::system::generic_category()};
    return {};
}

struct Received {
    boost::system::error_code error;
    std::size_t size = 0;
    std::optional<SocketPeer> writer;  // nothing when the kernel named none
};

// Reads what one writer sent, with the kernel's credentials of that writer.
asio::awaitable<Received> receive(Socket& socket, std::span<char> into) {
    for (;;) {
        const auto [waited] = co_await socket.async_wait(Socket::wait_read, tupled);
        if (waited)
            co_return Received{waited, 0, std::nullopt};
        iovec vector{into.data(), into.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t read = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (read < 0)
            co_return Received{{errno, boost::system::generic_category()}, 0, std::nullopt};
        if (read == 0)
            co_return Received{asio::error::eof, 0, std::nullopt};
        Received received{{}, static_cast<std::size_t>(read), std::nullopt};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET)
                continue;
            if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                if (credentials.pid > 0)
                    received.writer = SocketPeer{credentials.pid, credentials.uid, credentials.gid};
            } else if (header->cmsg_type == SCM_RIGHTS) {
                // Descriptors nobody asked for are closed at once.
                const auto count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t index = 0; index < count; ++index) {
                    int descriptor = -1;
                    std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof descriptor);
                    ::close(descriptor);
                }
            }
        }
        co_return received;
    }
}

// Why what was read, or is about to be answered, may not be: nothing while it is the checked caller's.
std::optional<std::string> changedCaller(const CallerCheck::Caller& caller, const std::optional<SocketPeer>& writer) {
    if (!writer)
        return "The kernel does not name the writer of a call.";
    return caller.change(*writer);
}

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

// Answers the calls of one checked caller until it hangs up, breaks the line rules, becomes another program or hands
// its connection to another process, or the server goes.
asio::awaitable<void> serveCalls(std::shared_ptr<PowerHelperServer::State> state, Socket& socket,
                                 PowerHolder::ConnectionId id, const CallerCheck::Caller& caller) {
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
            Received received;
            if (buffer.empty()) {
                // Between calls a caller may stay silent as long as it likes: the app waits a minute between beats.
                received = co_await receive(socket, chunk);
            } else {
                auto result =
                    co_await withDeadline(state->clock, state->limits.partialLineLimit, receive(socket, chunk));
                // A read cut off by the deadline may still report its own end, as operation_aborted.
                if (!timedOut(result))
                    received = std::move(std::get<0>(result));
                if (timedOut(result) || (received.error == asio::error::operation_aborted && !state->stopped)) {
                    state->logger.error("Closed a connection that left a line unfinished");
                    co_return;
                }
            }
            if (received.error || state->stopped)
                co_return;
            if (const auto changed = changedCaller(caller, received.writer)) {
                state->logger.error("Refused a caller: {}", *changed);
                co_return;
            }
            buffer.append(chunk.data(), received.size);
            continue;
        }
        // Checked again at the answer: the caller may have become another program since it wrote.
        if (const auto changed = caller.change(caller.peer())) {
            state->logger.error("Refused a caller: {}", *changed);
            co_return;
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
    // The caller is checked when its connection is taken, and what it writes later must come from the same process,
    // still running the same program.
    const auto peer = socketPeer(socket.native_handle());
    std::variant<CallerCheck::Caller, std::string> admitted = "The kernel does not name the caller.";
    if (peer)
        admitted = state->check.admit(socket.native_handle(), *peer);
    if (const auto* refusal = std::get_if<std::string>(&admitted)) {
        // Nothing it sent is read: it changes no state and gets no answer.
        state->logger.error("Refused a caller: {}", *refusal);
    } else if (const auto asked = askForWriters(socket.native_handle())) {
        state->logger.error("Refused a caller: its writes cannot be traced ({}).", asked.message());
    } else {
        const auto id = ++state->nextId;
        state->holder.connectionOpened(id);
        co_await serveCalls(state, socket, id, std::get<CallerCheck::Caller>(admitted));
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
    if (!error)
        error = askForWriters(descriptor);
    if (error)
        throw UserError(fmt::format("The power helper cannot serve the socket it was given: {}.", error.message()));
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

void PowerHelperServer::listenAt(const std::filesystem::path& path) {
    // Made ready under a name of its own and renamed into place: a client never finds a socket that is bound but
    // not yet listening, or not yet open to every user.
    const auto preparing = std::filesystem::path(path.string() + ".new");
    std::error_code removed;
    std::filesystem::remove(preparing, removed);
    boost::system::error_code error;
    const asio::local::stream_protocol::endpoint endpoint(preparing.string());
    state_->acceptor.open(endpoint.protocol(), error);
    if (!error)
        state_->acceptor.bind(endpoint, error);
    if (!error)
        error = askForWriters(state_->acceptor.native_handle());
    if (!error)
        state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Anyone may knock; the caller check decides who is heard, as with the socket systemd makes.
    if (!error && ::chmod(preparing.c_str(), 0666) != 0)
        error = boost::system::error_code(errno, boost::system::generic_category());
    if (!error && ::rename(preparing.c_str(), path.c_str()) != 0)
        error = boost::system::error_code(errno, boost::system::generic_category());
    if (error) {
        std::filesystem::remove(preparing, removed);
        throw UserError(fmt::format("The power helper cannot listen at {}: {}.", path.string(), error.message()));
    }
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

std::size_t PowerHelperServer::openConnections() const { return state_->open; }

}  // namespace vistagon
