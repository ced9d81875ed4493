/*
 * Drives a ListeningSession through simulated time while its sound comes from a local HTTP server
 * in real time. The constructor connects player, output, source and session on one `io` context,
 * which runs only when the harness polls it. advance() moves the clock, renders the player and
 * drains the queue in small steps; offsetHeard() then compares what was heard with the source's
 * position.
 */
#include "tests/VistagonRemote/ListeningSessionTestSupport.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tests/support/AsyncTestSupport.h"

namespace vistagon::remote::test {

using namespace std::chrono_literals;

ListeningSessionHarness::ListeningSessionHarness(double delay)
    : player(std::make_shared<vistagon::test::MemoryAudioPlayer>(clock)),
      output(EngineListeningOutput::make(player, clock, io.get_executor())),
      source(std::make_shared<FakeListeningSource>(clock, ListeningContent{"movie.mkv#1", server.url("/listen/tv1")})) {
    source->play(100);
    session = ListeningSession::make(io.get_executor(), clock, source, output, delay, 250ms);
    // The lambda captures nothing and takes its data as parameters, which live in the coroutine's
    // frame; captures would vanish with the temporary lambda. The loop ends when receive() gives
    // an empty optional.
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<ListeningSession> watched, std::vector<ListeningSession::Status>& into,
           bool& ended) -> boost::asio::awaitable<void> {
            while (const auto status = co_await watched->statuses().receive())
                into.push_back(*status);
            ended = true;
        }(session, statuses_, statusesEnded_),
        boost::asio::detached);
    drain();
}

// The last drain lets remaining handlers, such as the status watcher, run while the members they
// refer to still exist.
ListeningSessionHarness::~ListeningSessionHarness() {
    if (session->status() != ListeningSession::Status::ended)
        stop();
    drain();
}

// poll() leaves the context stopped once it is out of work, and would then return 0 at once
// without the restart. Handlers may queue others, so it repeats until a round runs none.
void ListeningSessionHarness::drain() {
    io.restart();
    while (io.poll() > 0)
        io.restart();
}

void ListeningSessionHarness::start() { runAwaitable(io, session->start()); }

void ListeningSessionHarness::stop() { runAwaitable(io, session->stop()); }

void ListeningSessionHarness::setDelay(double delay) { runAwaitable(io, session->setDelay(delay)); }

void ListeningSessionHarness::advance(Clock::Duration duration, bool waitForSound) {
    for (Clock::Duration passed{}; passed < duration; passed += 10ms) {
        // Simulated time could outrun the real download, so each step first waits, up to 5 s of
        // real time, for 0.4 s of buffered sound. On a timeout it carries on without an error.
        if (waitForSound && session->hasStream()) {
            const auto limit = std::chrono::steady_clock::now() + 5s;
            while (output->bufferedSeconds() < 0.4 && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(1ms);
                drain();
            }
        }
        // The last step is cut to fit: 25 ms runs as 10, 10 and 5.
        clock.advance(std::min<Clock::Duration>(10ms, duration - passed));
        player->render(clock.now());
        drain();
    }
}

// Doesn't run `io` while waiting, so a request that still depends on work queued there won't
// arrive. On a timeout the smaller count is returned.
std::size_t ListeningSessionHarness::requestCount(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (server.requests().size() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    return server.requests().size();
}

// Positive when the sound is ahead of its target: with the source at 110 and a delay of 0.5 the
// target is 109.5, so hearing 109.6 gives 0.1. A frame with both channels zero counts as silence.
std::optional<double> ListeningSessionHarness::offsetHeard(Clock::Instant instant, double delay) const {
    const auto frame = player->heard(instant);
    if (!frame || (frame->first == 0 && frame->second == 0))
        return std::nullopt;
    return rampPosition(frame->first, frame->second) - (source->position(instant) - delay);
}

// Drains first so that statuses already sent reach the list.
std::vector<ListeningSession::Status> ListeningSessionHarness::statuses() {
    drain();
    return statuses_;
}

std::vector<std::string> ListeningSessionHarness::logLines() const {
    std::vector<std::string> lines;
    for (const auto& record : capture.records("Listening"))
        lines.push_back(record.message);
    return lines;
}

int ListeningSessionHarness::countLines(std::string_view prefix) const {
    int count = 0;
    for (const auto& line : logLines())
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

}  // namespace vistagon::remote::test
