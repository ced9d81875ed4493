#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"
#include "RemoteProtocol/ListeningSource.h"

namespace vistagon::test {

/// A TV for listening sessions: its position runs on the given clock (at `rate` seconds of video per second while it
/// plays), and each snapshot reports it as a centred interval read at one instant. Touched from one thread.
class FakeListeningSource final : public remote::ListeningSource {
public:
    using State = remote::ListeningState;

    FakeListeningSource(Clock& clock, remote::ListeningContent content)
        : content(std::move(content)), clock_(clock), anchor_(clock.now()) {}

    double position(Clock::Instant at) const {
        if (state_ != State::playing)
            return base_;
        return base_ + rate_ * std::chrono::duration<double>(at - anchor_).count();
    }
    double position() const { return position(clock_.now()); }

    void play(std::optional<double> from = std::nullopt) {
        base_ = from.value_or(position());
        anchor_ = clock_.now();
        state_ = State::playing;
    }
    void setState(State state) {
        base_ = position();
        anchor_ = clock_.now();
        state_ = state;
    }
    /// The TV's speed against the clock (1.001: its clock runs 0.1 % fast).
    void setRate(double rate) {
        base_ = position();
        anchor_ = clock_.now();
        rate_ = rate;
    }

    boost::asio::awaitable<remote::ListeningSnapshot> snapshot(bool full) override {
        fullLooks.push_back(full);
        if (throwing)
            throw std::runtime_error("the TV did not answer");
        remote::ListeningSnapshot snapshot{state_, content, std::nullopt};
        const auto now = clock_.now();
        if (reportedSample)
            snapshot.sample = *reportedSample;
        else if (reportsPosition)
            snapshot.sample = remote::TelevisionClock::Sample::around(now, now, position(now), halfWidth);
        co_return snapshot;
    }

    HttpClientRequest request(const std::string& url) const override {
        requestedURLs.push_back(url);
        auto request = HttpClientRequest::get(url);
        request.headers.set("Authorization", "Bearer listening-test");
        return request;
    }

    boost::asio::awaitable<bool> start() override {
        ++starts;
        if (startGate)
            co_await startGate->receive();
        co_return startAnswer;
    }

    boost::asio::awaitable<void> stop() override {
        ++stops;
        co_return;
    }

    // What the TV reports.
    std::optional<remote::ListeningContent> content;
    double halfWidth = 0.02;
    bool reportsPosition = true;
    std::optional<remote::TelevisionClock::Sample> reportedSample;
    bool throwing = false;

    // The session's calls.
    std::vector<bool> fullLooks;
    mutable std::vector<std::string> requestedURLs;
    bool startAnswer = true;
    AsyncChannel<bool>* startGate = nullptr;
    int starts = 0;
    int stops = 0;

private:
    Clock& clock_;
    State state_ = State::playing;
    double base_ = 0;
    double rate_ = 1;
    Clock::Instant anchor_;
};

}  // namespace vistagon::test
