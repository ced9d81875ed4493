/*
 * A transfer runs on a thread of its own with a private event loop, while the owner steers it
 * through one shared State. Body pieces go from the HTTP client through onBody into deliver, which
 * cuts them to whole frames and calls receive. Owner and thread meet under State::lock, and the
 * condition variable lets pace and cancel wake a transfer that is held back. Once cancelled is set
 * it stays set: deliver hands nothing more on and ended reports nothing.
 */
#include "RemoteProtocol/ListeningDownload.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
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

    // The download thread's event loop while it runs; `cancel` stops it, which abandons the transfer wherever it
    // waits (its frames and socket go with the loop).
    asio::io_context* loop = nullptr;

    // On the download's thread, for every piece of the body.
    bool deliver(std::string_view bytes) {
        // Held during receive too, so cancel cannot return in the middle of a hand-off. The wait
        // below releases it, which lets pace and cancel in.
        std::unique_lock held(lock);
        if (cancelled || refusedStatus)
            return false;
        remainder.append(bytes);
        // A piece may end inside a frame, so the odd bytes wait for the next piece. With 4 bytes
        // per frame, 2 kept bytes plus 9 new ones make 11: 8 are handed on and 3 stay.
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
        const std::scoped_lock held(lock);
        if (cancelled)
            return;
        finished = true;
        // Under the lock, so whoever sees `finished` also finds the line.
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
        asio::io_context loop(1);
        {
            // Published under the lock that cancel takes: either cancel came first and nothing is
            // started, or it finds the loop and can stop it.
            const std::scoped_lock held(state->lock);
            if (state->cancelled)
                return;
            state->loop = &loop;
        }
        HttpClient client(loop.get_executor(), trust.value_or(HttpClientTls{}));
        asio::co_spawn(loop, client.send(std::move(request)),
                       [state](std::exception_ptr failure, HttpClientResponse response) {
                           if (failure)
                               state->ended(causeOf(failure));
                           else if (response.status < 200 || response.status > 299)
                               state->ended(fmt::format("HTTP {}", response.status));
                           else
                               state->ended("the end of the sound");
                       });
        loop.run();
        // The pointer is cleared before the loop is destroyed at the end of this scope, so a later
        // cancel finds null and not a dangling pointer.
        const std::scoped_lock held(state->lock);
        state->loop = nullptr;
    });
}

ListeningDownload::~ListeningDownload() {
    // Must come before the join: a transfer held back by pacing would otherwise keep the thread
    // waiting.
    cancel();
    thread_.join();
}

void ListeningDownload::cancel() {
    {
        const std::scoped_lock held(state_->lock);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        if (state_->loop)
            state_->loop->stop();
    }
    state_->resumed.notify_all();
}

bool ListeningDownload::finished() const {
    const std::scoped_lock held(state_->lock);
    return state_->finished;
}

void ListeningDownload::pace(double buffered) {
    {
        const std::scoped_lock held(state_->lock);
        // The gap between the limits keeps the transfer from flipping at each call: 6.5 s stops
        // it, 4 s leaves it stopped, 2.9 s lets it go on.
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
