#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Platform/Log.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "RemoteProtocol/ListeningSession.h"
#include "tests/fakes/FakeListeningSource.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryAudioPlayer.h"
#include "tests/support/ListeningSoundServer.h"

namespace vistagon::remote::test {

using namespace vistagon::test;

/// A session against a fake TV whose position runs on a manual clock, the sound of a loopback server, and the real
/// output on an in-memory player. The session, the output's audio work and the player all run on the test's thread;
/// only the download has a thread of its own, so the test waits (in real time) for sound before moving the clock.
class ListeningSessionHarness {
public:
    explicit ListeningSessionHarness(double delay = 0);
    ~ListeningSessionHarness();

    void start();
    void stop();
    void setDelay(double delay);
    /// Moves time on in steps of 10 ms, playing the player and running the session's polls. With `waitForSound`, a
    /// stream that has no sound yet gets (real) time to deliver its first 0.4 s before the clock moves.
    void advance(Clock::Duration duration, bool waitForSound = true);
    /// The requests the sound server has seen, once it has seen `count` (they come from the download's thread) or
    /// a generous time has passed.
    std::size_t requestCount(std::size_t count);
    /// Runs the work that is ready on the test's thread.
    void drain();

    /// The video position heard at `instant` minus the position the sound should have then (the TV's minus the
    /// delay); nothing when silence is heard.
    std::optional<double> offsetHeard(Clock::Instant instant, double delay) const;
    /// Statuses delivered so far, in order.
    std::vector<ListeningSession::Status> statuses();
    /// The session's log lines so far, and how many start with `prefix`.
    std::vector<std::string> logLines() const;
    int countLines(std::string_view prefix) const;

    logging::LogCapture capture;
    boost::asio::io_context io;
    vistagon::test::ManualClock clock;
    ListeningSoundServer server;
    std::shared_ptr<vistagon::test::MemoryAudioPlayer> player;
    std::shared_ptr<EngineListeningOutput> output;
    std::shared_ptr<FakeListeningSource> source;
    std::shared_ptr<ListeningSession> session;

private:
    std::vector<ListeningSession::Status> statuses_;
    bool statusesEnded_ = false;
};

}  // namespace vistagon::remote::test
