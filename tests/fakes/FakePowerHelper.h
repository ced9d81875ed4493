#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"
#include "Platform/UserError.h"
#include "Vistagon/ClosedLid/ExplanationPrompt.h"
#include "Vistagon/ClosedLid/PowerHelperLink.h"
#include "Vistagon/ClosedLid/PowerHelperService.h"

namespace vistagon::test {

/// A power helper that answers at once as told and keeps the calls: "version", "hold", "release".
class FakePowerHelperLink final : public PowerHelperLink {
public:
    asio::awaitable<std::optional<std::int64_t>> version() override {
        calls.push_back("version");
        co_return versionAnswer;
    }
    asio::awaitable<std::optional<bool>> hold() override {
        calls.push_back("hold");
        co_return holdAnswer;
    }
    /// Answers once `releaseGate` (when set) has a value or is closed.
    asio::awaitable<std::optional<bool>> release() override {
        calls.push_back("release");
        if (releaseGate)
            co_await releaseGate->receive();
        calls.push_back("release answered");
        co_return true;
    }

    std::vector<std::string> calls;
    std::optional<std::int64_t> versionAnswer = 1;
    std::optional<bool> holdAnswer = true;
    std::shared_ptr<AsyncChannel<bool>> releaseGate;
};

/// A service manager that keeps the calls ("register", "unregister" and its end) and whose state follows them.
class FakePowerHelperService final : public PowerHelperService {
public:
    explicit FakePowerHelperService(Clock& clock) : clock_(clock) {}

    Status status() const override { return state; }
    void registerService() override {
        calls.push_back("register");
        times.push_back(clock_.now());
        if (failures > 0) {
            --failures;
            throw UserError("The helper could not be installed.");
        }
        state = afterRegistering;
    }
    /// Takes `unregisterTime` on the clock.
    asio::awaitable<void> unregisterService() override {
        calls.push_back("unregister");
        co_await clock_.sleep(unregisterTime);
        calls.push_back("unregistered");
        state = Status::notRegistered;
    }

    Status state = Status::enabled;
    Status afterRegistering = Status::enabled;
    /// How many registrations fail before one succeeds.
    int failures = 0;
    Clock::Duration unregisterTime{};
    std::vector<std::string> calls;
    std::vector<Clock::Instant> times;  ///< of the registrations

private:
    Clock& clock_;
};

/// A person who sees each explanation and answers when the test says so.
class RecordingExplanationPrompt final : public ExplanationPrompt {
public:
    void show(const Explanation& explanation, std::function<void(ExplanationAnswer)> answered) override {
        shown.push_back(explanation);
        answer = std::move(answered);
    }

    std::vector<Explanation> shown;
    std::function<void(ExplanationAnswer)> answer;
};

}  // namespace vistagon::test
