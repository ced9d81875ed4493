#include "RemoteProtocol/ListeningDownload.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "RemoteProtocol/ListeningFormat.h"
#include "RemoteProtocol/ListeningLog.h"

namespace vistagon::remote {

namespace asio = boost::asio;

struct ListeningDownload::State {
    explicit State(Receive receive) : receive(std::move(receive)) {}

    std::mutex lock;
    std::condition_variable resumed;
    std::string remainder;
    bool cancelled = false;
    bool finished = false;
    bool suspended = false;
    std::optional<int> refusedStatus;
    Receive receive;

    asio::io_context io{1};
    asio::cancellation_signal cancellation;

    // On the download's thread, for every piece of the body.
    bool deliver(std::string_view bytes) {
        std::unique_lock held(lock);
        if (cancelled || refusedStatus)
            return false;
        remainder.append(bytes);
        const std::size_t whole = remainder.size() - remainder.size() % ListeningFormat::bytesPerFrame;
        if (whole > 0) {
            receive(std::string_view(remainder).substr(0, whole));
            remainder.erase(0, whole);
        }
        // Pacing: the socket is not read while suspended, so the server feels the back-pressure.
        resumed.wait(held, [this] { return !suspended || cancelled; });
        return !cancelled;
    }

    void ended(const std::string& cause) {
        {
            const std::scoped_lock held(lock);
            if (cancelled)
                return;
            finished = true;
        }
        ListeningLog::logger().notice("The sound's download ended: {}", cause);
    }
};

namespace {

std::string causeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& error) {
        if (error.cause())
            return fmt::format("{} {}", error.cause().category().name(), error.cause().value());
        return error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace

ListeningDownload::ListeningDownload(HttpClientRequest request, std::optional<HttpClientTls> trust, Receive receive)
    : state_(std::make_shared<State>(std::move(receive))) {
    request.timeout = longestStream;
    request.idleTimeout = idleLimit;
    auto state = state_;
    request.onHead = [state](const HttpClientResponse& response) {
        if (response.status < 200 || response.status > 299) {
            const std::scoped_lock held(state->lock);
            state->refusedStatus = response.status;
        }
    };
    request.onBody = [state](std::string_view bytes) { return state->deliver(bytes); };
    thread_ = std::thread([state, request = std::move(request), trust = std::move(trust)]() mutable {
        HttpClient client(state->io.get_executor(), trust.value_or(HttpClientTls{}));
        asio::co_spawn(state->io, client.send(std::move(request)),
                       asio::bind_cancellation_slot(
                           state->cancellation.slot(), [state](std::exception_ptr failure, HttpClientResponse response) {
                               if (failure)
                                   state->ended(causeOf(failure));
                               else if (response.status < 200 || response.status > 299)
                                   state->ended(fmt::format("HTTP {}", response.status));
                               else
                                   state->ended("the end of the sound");
                           }));
        state->io.run();
    });
}

ListeningDownload::~ListeningDownload() {
    cancel();
    thread_.join();
}

void ListeningDownload::cancel() {
    {
        const std::scoped_lock held(state_->lock);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
    }
    state_->resumed.notify_all();
    asio::post(state_->io, [state = state_] { state->cancellation.emit(asio::cancellation_type::terminal); });
}

bool ListeningDownload::finished() const {
    const std::scoped_lock held(state_->lock);
    return state_->finished;
}

void ListeningDownload::pace(double buffered) {
    {
        const std::scoped_lock held(state_->lock);
        if (buffered > 6 && !state_->suspended)
            state_->suspended = true;
        else if (buffered < 3 && state_->suspended)
            state_->suspended = false;
        else
            return;
    }
    state_->resumed.notify_all();
}

bool ListeningDownload::suspended() const {
    const std::scoped_lock held(state_->lock);
    return state_->suspended;
}

}  // namespace vistagon::remote
