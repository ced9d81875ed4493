// The closed-lid controller, never in tests:
//  - a held sleep guard to the lid lock taken at logind, through the built power helper (median and p95 of 20),
//    beside `systemd-inhibit --what=handle-lid-switch` taking the same lock on the same bus;
//  - the controller's wake-ups in one hour of holding, its time run 100 times faster: its timers, the holds it sends
//    and the heat and power readings.
// The lock is taken from a fake logind on a private bus: run it through bench/closed-lid.sh, which starts that bus,
// the helper (VISTAGON_POWER_HELPER_SOCKET) and names the fake's folder (VISTAGON_FAKE_LOGIND_FOLDER).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/PowerHelperConnection.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "bench/BenchSupport.h"
#include "tests/fakes/FakePowerHelper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using bench::percentile;

const char* environment(const char* name) { return std::getenv(name); }

// The fake logind's record of locks: "inhibit …" and "released" lines.
struct LogindEvents {
    fs::path file;
    long count(const std::string& prefix) const {
        std::ifstream in(file);
        long found = 0;
        for (std::string line; std::getline(in, line);)
            found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }
};

LogindEvents logindEvents() { return {fs::path(environment("VISTAGON_FAKE_LOGIND_FOLDER")) / "events"}; }

constexpr const char* lidLock = "inhibit sleep:handle-lid-switch|";
constexpr const char* anyLock = "inhibit ";

// Runs the loop until `done` holds or 10 s pass; whether it held.
bool runUntil(asio::io_context& context, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        context.restart();
        context.run_for(200us);
    }
    return true;
}

// A controller with its switch on for this build, on a computer whose lid is open, started.
struct Controller {
    Controller(
        asio::io_context& context, Clock& clock, const fs::path& folder, std::shared_ptr<PowerHelperLink> link,
        std::function<PowerSource()> readPower = [] { return PowerSource{}; },
        std::function<ThermalState()> readThermal = [] { return ThermalState::nominal; })
        : defaults(folder / "settings.json"), service(std::make_shared<test::FakePowerHelperService>(clock)) {
        defaults.setBool(ClosedLid::enabledKey, true);
        defaults.setString(ClosedLid::registeredBuildKey, "bench");
        controller =
            std::make_unique<ClosedLid>(ClosedLid::Services{.main = context.get_executor(),
                                                            .clock = clock,
                                                            .defaults = defaults,
                                                            .helper = std::move(link),
                                                            .service = service,
                                                            .sleepGuard = guard,
                                                            .build = "bench",
                                                            .readLid = [] { return std::optional<bool>(false); },
                                                            .readPower = std::move(readPower),
                                                            .readThermal = std::move(readThermal)});
    }

    Defaults defaults;
    std::shared_ptr<test::FakePowerHelperService> service;
    // Holds no lock of its own: the helper's is the only one.
    SleepGuard guard{[](bool) {}};
    std::unique_ptr<ClosedLid> controller;
};

void BM_GuardHeldToLidLockTaken(benchmark::State& state) {
    if (environment("VISTAGON_POWER_HELPER_SOCKET") == nullptr
        || environment("VISTAGON_FAKE_LOGIND_FOLDER") == nullptr) {
        state.SkipWithError("run through bench/closed-lid.sh (a fake logind on a private bus and the helper)");
        return;
    }
    const auto folder = bench::makeScratchFolder("closed-lid");
    const auto events = logindEvents();
    asio::io_context context;
    auto& clock = SystemClock::shared();
    Controller made(context, clock, folder,
                    std::make_shared<PowerHelperConnection>(
                        context.get_executor(), clock,
                        PowerHelperConnection::Options{environment("VISTAGON_POWER_HELPER_SOCKET"), ::getuid(), 5s}));
    auto& controller = *made.controller;
    auto& guard = made.guard;
    // The lock goes as soon as playback ends, so that the next round starts from none.
    controller.idleGrace = 0s;
    controller.start();
    std::vector<double> times;
    for (auto _ : state) {
        const auto taken = events.count(lidLock);
        const auto released = events.count("released");
        const auto start = std::chrono::steady_clock::now();
        guard.streamOpened("10.77.0.2");
        if (!runUntil(context, [&] { return events.count(lidLock) > taken; })) {
            state.SkipWithError("the helper took no lid lock");
            break;
        }
        const Seconds took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
        state.SetIterationTime(took.count());
        guard.streamClosed("10.77.0.2");
        if (!runUntil(context, [&] { return events.count("released") > released && !controller.holdInForce(); })) {
            state.SkipWithError("the lid lock was not released");
            break;
        }
    }
    if (!times.empty()) {
        state.counters["median_ms"] = percentile(times, 0.5) * 1000;
        state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    }
    // Calls still waiting on the helper get their answers before the controller and its loop go.
    runUntil(context,
             [start = std::chrono::steady_clock::now()] { return std::chrono::steady_clock::now() - start > 500ms; });
    made.controller.reset();
    context.restart();
    while (context.poll() > 0) {
    }
}
BENCHMARK(BM_GuardHeldToLidLockTaken)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// systemd-inhibit, started and holding the same lock while its command (`head -c1`, reading a pipe of ours) runs.
void BM_SystemdInhibitLidLockTaken(benchmark::State& state) {
    if (environment("VISTAGON_FAKE_LOGIND_FOLDER") == nullptr) {
        state.SkipWithError("run through bench/closed-lid.sh (a fake logind on a private bus)");
        return;
    }
    const auto events = logindEvents();
    std::vector<double> times;
    for (auto _ : state) {
        const auto taken = events.count(anyLock);
        const auto released = events.count("released");
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        std::vector<std::string> arguments{"systemd-inhibit",
                                           "--what=handle-lid-switch",
                                           "--who=Bench",
                                           "--why=A TV is playing",
                                           "--mode=block",
                                           "head",
                                           "-c1"};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        const auto start = std::chrono::steady_clock::now();
        const int spawned = ::posix_spawnp(&child, "systemd-inhibit", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        if (spawned != 0) {
            ::close(input[1]);
            state.SkipWithError("systemd-inhibit could not be started");
            break;
        }
        bool tookLock = true;
        while (events.count(anyLock) == taken) {
            if (std::chrono::steady_clock::now() - start > 10s) {
                tookLock = false;
                break;
            }
            ::usleep(200);
        }
        const Seconds took = std::chrono::steady_clock::now() - start;
        // Closing the pipe ends `head`, and systemd-inhibit with it.
        ::close(input[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!tookLock) {
            state.SkipWithError("systemd-inhibit took no lock");
            break;
        }
        times.push_back(took.count());
        state.SetIterationTime(took.count());
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             events.count("released") == released && std::chrono::steady_clock::now() < until;)
            ::usleep(200);
    }
    if (!times.empty()) {
        state.counters["median_ms"] = percentile(times, 0.5) * 1000;
        state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    }
}
BENCHMARK(BM_SystemdInhibitLidLockTaken)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The real clock, counting the waits begun on it: each ends in one wake-up of the controller.
class CountingClock final : public Clock {
public:
    WallTime wallNow() const override { return SystemClock::shared().wallNow(); }
    Instant now() const override { return SystemClock::shared().now(); }
    asio::awaitable<void> sleepUntil(Instant deadline) override {
        ++waits;
        co_await SystemClock::shared().sleepUntil(deadline);
    }

    long waits = 0;
};

// An hour of holding, its time run 100 times faster: every interval of the controller a hundredth as long, for 36 s.
void BM_WakeUpsInAnHourOfHolding(benchmark::State& state) {
    constexpr int speedUp = 100;
    const auto folder = bench::makeScratchFolder("closed-lid-hour");
    for (auto _ : state) {
        asio::io_context context;
        CountingClock clock;
        auto link = std::make_shared<test::FakePowerHelperLink>();
        long heatReadings = 0;
        long powerReadings = 0;
        Controller made(
            context, clock, folder, link,
            [&] {
                ++powerReadings;
                return PowerSource{};
            },
            [&] {
                ++heatReadings;
                return ThermalState::nominal;
            });
        auto& controller = *made.controller;
        controller.heartbeatInterval /= speedUp;
        controller.thermalInterval /= speedUp;
        controller.idleGrace /= speedUp;
        controller.start();
        made.guard.streamOpened("10.77.0.2");
        context.restart();
        context.poll();
        const auto waits = clock.waits;
        const auto holds = std::count(link->calls.begin(), link->calls.end(), "hold");
        const auto heat = heatReadings;
        const auto power = powerReadings;
        // The clock's timers are not this loop's work: keep the loop running through the hour.
        const auto work = asio::make_work_guard(context);
        context.restart();
        context.run_for(std::chrono::seconds(3600) / speedUp);
        state.counters["timer_wakeups_per_hour"] = static_cast<double>(clock.waits - waits);
        state.counters["holds_per_hour"] =
            static_cast<double>(std::count(link->calls.begin(), link->calls.end(), "hold") - holds);
        state.counters["heat_readings_per_hour"] = static_cast<double>(heatReadings - heat);
        state.counters["power_readings_per_hour"] = static_cast<double>(powerReadings - power);
        made.guard.streamClosed("10.77.0.2");
        context.restart();
        context.poll();
    }
}
BENCHMARK(BM_WakeUpsInAnHourOfHolding)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
