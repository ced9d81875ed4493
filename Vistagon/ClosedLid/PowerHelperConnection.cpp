#include "Vistagon/ClosedLid/PowerHelperConnection.h"

#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncDeadline.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

using Socket = asio::local::stream_protocol::socket;
using Answers = AsyncChannel<std::string>;
constexpr auto tupled = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct PowerHelperConnection::State {
    State(MainExecutor executor, Clock& clock, Options options)
        : executor(std::move(executor)), clock(clock), options(std::move(options)) {}

    MainExecutor executor;
    Clock& clock;
    Options options;
    std::shared_ptr<Socket> socket;  // the open connection, if any
    bool answered = false;           // the open connection has had an answer
    std::int64_t nextId = 0;
    std::map<std::int64_t, std::shared_ptr<Answers>> waiting;
    std::function<void()>* onInterruption = nullptr;  // the owner's field; cleared when the owner goes

    // Drops the connection; calls waiting on it end with an absent result.
    void drop() {
        if (socket) {
            boost::system::error_code ignored;
            socket->close(ignored);
            socket.reset();
        }
        for (auto& [id, answers] : std::exchange(waiting, {}))
            answers->close();
    }
};

namespace {

// Reads answer lines for as long as this connection is the open one; a break interrupts the waiting calls.
asio::awaitable<void> readAnswers(std::shared_ptr<PowerHelperConnection::State> state, std::shared_ptr<Socket> socket) {
    std::string buffer;
    std::array<char, 1024> chunk{};
    for (;;) {
        const auto [error, read] = co_await socket->async_read_some(asio::buffer(chunk), tupled);
        if (state->socket != socket)
            co_return;  // dropped on purpose; a newer connection may be open
        if (error) {
            // The helper closes a caller it refuses (or has no room for) before answering it: that is being turned
            // away, not a helper that went. Telling the owner would have it call again at once, and be refused again.
            if (!state->answered) {
                VistagonLog::power().error("Power helper unreachable: {}", EACCES);
                state->drop();
                co_return;
            }
            VistagonLog::power().error("Power helper unreachable: {}",
                                       error == asio::error::eof ? ECONNRESET : error.value());
            state->drop();
            if (state->onInterruption && *state->onInterruption)
                (*state->onInterruption)();
            co_return;
        }
        buffer.append(chunk.data(), read);
        for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
            const auto answer = PowerHelperProtocol::parseAnswer(std::string_view(buffer).substr(0, newline));
            buffer.erase(0, newline + 1);
            if (!answer)
                continue;
            state->answered = true;
            // A late answer finds nobody waiting and changes nothing.
            if (const auto found = state->waiting.find(answer->id); found != state->waiting.end()) {
                found->second->send(answer->resultJson);
                state->waiting.erase(found);
            }
        }
        if (buffer.size() > PowerHelperProtocol::maximumLineLength) {
            VistagonLog::power().error("Power helper unreachable: {}", EPROTO);
            state->drop();
            co_return;
        }
    }
}

// Opens the connection when there is none: false, logged, when the helper cannot be reached or is not root's.
bool connect(const std::shared_ptr<PowerHelperConnection::State>& state) {
    if (state->socket)
        return true;
    auto socket = std::make_shared<Socket>(state->executor);
    boost::system::error_code error;
    socket->open(asio::local::stream_protocol(), error);
    // Never block the main thread: a full backlog is as good as no helper.
    if (!error)
        socket->non_blocking(true, error);
    if (!error)
        socket->connect(asio::local::stream_protocol::endpoint(state->options.socketPath.string()), error);
    if (error) {
        VistagonLog::power().error("Power helper unreachable: {}", error.value());
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket->native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || peer.uid != state->options.helperUid) {
        // Whoever else listens there is not our helper: tell it nothing.
        VistagonLog::power().error("Power helper unreachable: {}", EPERM);
        return false;
    }
    state->socket = socket;
    state->answered = false;
    asio::co_spawn(state->executor, readAnswers(state, socket), asio::detached);
    return true;
}

}  // namespace

PowerHelperConnection::Options PowerHelperConnection::defaultOptions() {
    return {std::filesystem::path(std::string(PowerHelperProtocol::socketPath)), 0, std::chrono::seconds(5)};
}

PowerHelperConnection::PowerHelperConnection(MainExecutor executor, Clock& clock, Options options)
    : state_(std::make_shared<State>(std::move(executor), clock, std::move(options))) {
    state_->onInterruption = &onInterruption;
}

PowerHelperConnection::~PowerHelperConnection() {
    state_->onInterruption = nullptr;
    state_->drop();
}

asio::awaitable<std::optional<std::string>> PowerHelperConnection::call(PowerHelperProtocol::Operation operation) {
    const auto state = state_;
    if (!connect(state))
        co_return std::nullopt;
    const auto id = ++state->nextId;
    auto answers = std::make_shared<Answers>();
    state->waiting[id] = answers;
    const std::string line = PowerHelperProtocol::encodeCall({id, operation}) + "\n";
    boost::system::error_code error;
    const auto written = asio::write(*state->socket, asio::buffer(line), error);
    if (error || written != line.size()) {
        VistagonLog::power().error("Power helper unreachable: {}", error ? error.value() : EAGAIN);
        state->drop();
        co_return std::nullopt;
    }
    auto result = co_await withDeadline(state->clock, state->options.answerLimit, answers->receive());
    if (timedOut(result)) {
        state->waiting.erase(id);
        VistagonLog::power().error("Power helper didn't answer in time");
        co_return std::nullopt;
    }
    // Nothing when the connection broke first; that was logged as it broke.
    co_return std::get<0>(std::move(result));
}

asio::awaitable<std::optional<std::int64_t>> PowerHelperConnection::version() {
    const auto result = co_await call(PowerHelperProtocol::Operation::version);
    if (!result)
        co_return std::nullopt;
    const auto value = nlohmann::json::parse(*result, nullptr, false);
    if (!value.is_number_integer())
        co_return std::nullopt;
    co_return value.get<std::int64_t>();
}

asio::awaitable<std::optional<bool>> PowerHelperConnection::hold() {
    const auto result = co_await call(PowerHelperProtocol::Operation::hold);
    if (!result)
        co_return std::nullopt;
    const auto value = nlohmann::json::parse(*result, nullptr, false);
    if (!value.is_boolean())
        co_return std::nullopt;
    co_return value.get<bool>();
}

asio::awaitable<std::optional<bool>> PowerHelperConnection::release() {
    const auto result = co_await call(PowerHelperProtocol::Operation::release);
    if (!result)
        co_return std::nullopt;
    co_return true;
}

}  // namespace vistagon
