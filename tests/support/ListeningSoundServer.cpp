/*
 * Streams generated PCM over loopback HTTP and remembers what was asked. One GET route answers any
 * path: it turns the "from" query item into a first frame, records the request, then lets a body
 * coroutine produce ramp or click frames until the limit or until the client goes. Handlers and
 * the test share one block of state, whose mutex guards the behaviour, the hold flag and the
 * request list. Each answer copies the behaviour when its request arrives, so a later change
 * reaches only later requests, while the hold flag is polled live.
 */
#include "tests/support/ListeningSoundServer.h"

#include <charconv>
#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/ResponseBodyWriter.h"

namespace vistagon::test {

namespace asio = boost::asio;

namespace {

constexpr int rate = 48000;

// Low byte first whatever the host's byte order, to match the little-endian format that the
// Content-Type declares.
void putSample(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string rampSound(std::int64_t firstFrame, std::int64_t frames) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * 4);
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
        // Frame 70000 becomes left 1 and right 4464, since 70000 = 1 × 65536 + 4464.
        putSample(bytes, static_cast<std::uint16_t>(frame >> 16));
        putSample(bytes, static_cast<std::uint16_t>(frame & 0xFFFF));
    }
    return bytes;
}

double rampPosition(std::int16_t left, std::int16_t right) {
    // Going through uint16_t stops sign extension: a right sample of -1 has to count as 65535, or
    // its sign bits would overwrite the left half.
    const auto frame =
        (static_cast<std::int64_t>(static_cast<std::uint16_t>(left)) << 16) | static_cast<std::uint16_t>(right);
    return static_cast<double>(frame) / rate;
}

std::string clickSound(std::int64_t firstFrame, std::int64_t frames) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * 4);
    // 48000 / 500 = 96 frames, which is 2 ms.
    constexpr std::int64_t clickFrames = rate / 500;
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
        // Taken from the absolute frame, not from the start of this call, so blocks made one after
        // another join without a seam.
        const std::int64_t intoSecond = frame % rate;
        std::uint16_t value = 0;
        // The level flips every 12 frames, so a click is four periods of 24 frames, a 2 kHz tone.
        // 0x8001 is -32767, the mirror of 0x7FFF.
        if (intoSecond < clickFrames)
            value = (intoSecond / 12) % 2 ? 0x8001 : 0x7FFF;
        putSample(bytes, value);
        putSample(bytes, value);
    }
    return bytes;
}

// Owned jointly by the server object and the route's lambdas, so a body that is still being
// written keeps it alive.
struct ListeningSoundServer::Shared {
    mutable std::mutex lock;
    Behaviour behaviour;
    bool held = false;
    std::vector<Request> requests;
    std::atomic<std::uint64_t> bytesSent{0};

    Behaviour current() const {
        const std::scoped_lock guard(lock);
        return behaviour;
    }
    bool isHeld() const {
        const std::scoped_lock guard(lock);
        return held;
    }
};

// The reference to the counter binds through shared_, which therefore has to stay declared before
// bytesSent_.
ListeningSoundServer::ListeningSoundServer() : shared_(std::make_shared<Shared>()), bytesSent_(shared_->bytesSent) {
    auto router = std::make_shared<HttpRouter>();
    router->get("/**", [shared = shared_](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        Request seen{request.target, std::nullopt, std::string(request.header("Authorization").value_or(""))};
        std::int64_t firstFrame = 0;
        if (const auto from = request.queryValue("from")) {
            double value = 0;
            // An unreadable value leaves the recorded position empty and starts at frame 0. A
            // negative one is recorded as sent, but its sound also starts at frame 0; 1.5 starts
            // at frame 72000.
            if (std::from_chars(from->data(), from->data() + from->size(), value).ec == std::errc()) {
                seen.from = value;
                firstFrame = static_cast<std::int64_t>(std::llround(std::max(0.0, value) * rate));
            }
        }
        const auto behaviour = shared->current();
        {
            const std::scoped_lock guard(shared->lock);
            // Recorded before the status is looked at, so refused requests show up in requests()
            // too.
            shared->requests.push_back(seen);
        }
        if (behaviour.status < 200 || behaviour.status > 299)
            co_return HttpResponse::text(behaviour.status, "There is no sound here.\n");
        HttpResponse response;
        response.headers.set("Content-Type", "audio/L16;rate=48000;channels=2;endianness=little-endian");
        response.body = HttpProducedBody{
            [shared, behaviour, firstFrame](ResponseBodyWriter& writer) -> asio::awaitable<void> {
                // The lock is taken only inside isHeld(), never across the suspension, so
                // holdSound() can get in between polls.
                while (shared->isHeld() && !writer.clientGone())
                    co_await pause(std::chrono::milliseconds(5));
                // Counted in frames from the first one, with -1 for endless: 0.25 s gives 12000,
                // produced below as blocks of 4800, 4800 and 2400.
                const std::int64_t limit =
                    behaviour.seconds ? static_cast<std::int64_t>(std::llround(*behaviour.seconds * rate)) : -1;
                std::int64_t frame = firstFrame;
                std::string carry;
                while (!writer.clientGone() && (limit < 0 || frame < firstFrame + limit)) {
                    std::int64_t frames = rate / 10;
                    if (limit >= 0)
                        frames = std::min(frames, firstFrame + limit - frame);
                    carry +=
                        behaviour.kind == Behaviour::Kind::ramp ? rampSound(frame, frames) : clickSound(frame, frames);
                    frame += frames;
                    // Blocks and writes have different sizes, so the rest is carried over: 19200
                    // bytes make one write of 9999 and leave 9201 for the next block. chunkBytes
                    // has to be above zero for this loop to make progress.
                    while (carry.size() >= behaviour.chunkBytes) {
                        co_await writer.write(std::string_view(carry).substr(0, behaviour.chunkBytes));
                        shared->bytesSent += behaviour.chunkBytes;
                        carry.erase(0, behaviour.chunkBytes);
                    }
                }
                // The extra bytes join whatever is left over and go out in one last write.
                carry.append(behaviour.trailingBytes, '\x01');
                if (!carry.empty() && !writer.clientGone()) {
                    co_await writer.write(carry);
                    shared->bytesSent += carry.size();
                }
                // Not returning keeps the body unfinished, so the client sees a silent connection
                // instead of an end.
                while (behaviour.stallAfter && !writer.clientGone())
                    co_await pause(std::chrono::milliseconds(20));
            },
            std::nullopt};
        co_return response;
    });
    HttpServerConfiguration configuration;
    configuration.stopTimeout = std::chrono::seconds(2);
    server_ = std::make_unique<LoopbackHttpServer>(std::move(router), std::move(configuration), 2);
}

ListeningSoundServer::~ListeningSoundServer() = default;

std::string ListeningSoundServer::url(std::string_view path) const { return server_->url(path); }

void ListeningSoundServer::setBehaviour(const Behaviour& behaviour) {
    const std::scoped_lock guard(shared_->lock);
    shared_->behaviour = behaviour;
}

void ListeningSoundServer::holdSound(bool hold) {
    const std::scoped_lock guard(shared_->lock);
    shared_->held = hold;
}

std::vector<ListeningSoundServer::Request> ListeningSoundServer::requests() const {
    const std::scoped_lock guard(shared_->lock);
    return shared_->requests;
}

}  // namespace vistagon::test
