// The server side of TV sound and this computer's output volume, on the real clock:
// - trackerRequests: the requests one tracked TV gets per second while 1, 10 or 50 phones ask for its position every
//   0.25 s (one tracker whatever the number of phones: the figure stays put);
// - quitting: how long giving 1 and 5 listened TVs their sound back takes when each TV answers a sound change in
//   0.2 s, against the 2 s the application waits on quitting;
// - outputVolumeFollow: from the start of `pactl set-sink-volume` to the output volume's notice, beside pactl's own
//   run and beside the instant `pactl subscribe` prints the sink's change, on a private PulseAudio server.
// Phones and TVs are in memory; the run of the first lasts VISTAGON_TRACKER_BENCH_SECONDS (5 s unless set).
// Figures (release build, on a machine busy with seven other builds, load 9 to 12):
//   trackerRequests   5.8, 6.0 and 5.8 TV requests per second with 1, 10 and 50 phones
//   quitting          0.204 s with 1 TV, 0.203 s with 5 (within the 2 s wait)
//   outputVolumeFollow notice 9.2 ms after pactl's start; pactl's own run 9.9 ms; pactl subscribe prints at 9.5 ms
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/Audio/PulseAudioOutputVolume.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "bench/BenchSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivatePulseAudio.h"

namespace {

using namespace std::chrono_literals;
using namespace vistagon;

/// A TV in memory that plays from the start of the run and takes `delay` to answer a sound change; counts requests.
class CountingTelevision final : public SOAPTransport {
public:
    explicit CountingTelevision(Clock::Duration delay = {}) : delay_(delay), since_(ContinuousClock::now()) {}

    std::atomic<std::int64_t> requests{0};

    asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        ++requests;
        const std::string header(request.headers.get("SOAPAction").value_or(""));
        const auto hash = header.find('#');
        const auto action = hash == std::string::npos ? header : header.substr(hash + 1, header.size() - hash - 2);
        std::string values;
        if (action == "GetTransportInfo") {
            values = "<CurrentTransportState>PLAYING</CurrentTransportState>";
        } else if (action == "GetPositionInfo") {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ContinuousClock::now() - since_);
            values = "<TrackURI>http://127.0.0.1:8200/video/1</TrackURI><RelTime>" + upnpTime(seconds.count())
                     + "</RelTime><TrackDuration>01:00:00</TrackDuration>";
        } else if (action == "GetVolume") {
            values = "<CurrentVolume>35</CurrentVolume>";
        } else if (action == "GetMute") {
            values = "<CurrentMute>0</CurrentMute>";
        } else if (delay_ > Clock::Duration::zero()) {
            co_await SystemClock::shared().sleep(delay_);
        }
        co_return SOAPResponse{"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + action
                                   + "Response xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">" + values
                                   + "</u:" + action + "Response></s:Body></s:Envelope>",
                               200};
    }

    static Television television(const std::shared_ptr<CountingTelevision>& self, int number) {
        Television tv;
        tv.deviceName = "Bench " + std::to_string(number);
        tv.controlURL = "http://127.0.0." + std::to_string(10 + number) + ":7676/AVTransport";
        tv.service = std::string(Television::avTransportService);
        tv.renderingControlURL = "http://127.0.0." + std::to_string(10 + number) + ":7676/RenderingControl";
        tv.soap = self;
        return tv;
    }

private:
    const Clock::Duration delay_;
    const Clock::Instant since_;
};

server::MediaServer benchServer(asio::any_io_executor executor, TrackChoices& choices) {
    return server::MediaServer::configure(std::move(executor), {}, "127.0.0.1", 8200, choices);
}

asio::awaitable<void> askEvery(std::shared_ptr<ListeningTrackers> trackers, Television television,
                               server::MediaServer server, std::string phone, Clock::Instant until) {
    while (ContinuousClock::now() < until) {
        co_await trackers->position(television, server, phone);
        co_await SystemClock::shared().sleep(250ms);
    }
}

void trackerRequests(benchmark::State& state) {
    const char* configured = std::getenv("VISTAGON_TRACKER_BENCH_SECONDS");
    const auto seconds = std::chrono::seconds(configured ? std::atoi(configured) : 5);
    const auto phones = state.range(0);
    for (auto _ : state) {
        logging::LogCapture quiet;
        test::LoopThread loop;
        TrackChoices choices(bench::makeScratchFolder("choices") / "TrackChoices.json");
        const auto server = benchServer(loop.executor(), choices);
        const auto trackers = ListeningTrackers::make(loop.executor(), SystemClock::shared());
        const auto tv = std::make_shared<CountingTelevision>();
        const auto television = CountingTelevision::television(tv, 1);
        // The first request starts the tracker; the count begins after the silencing it sets off.
        loop.await(trackers->position(television, server, "phone 0"));
        std::this_thread::sleep_for(500ms);
        const auto before = tv->requests.load();
        const auto until = ContinuousClock::now() + seconds;
        for (std::int64_t phone = 0; phone < phones; ++phone)
            asio::co_spawn(loop.executor(),
                           askEvery(trackers, television, server, "phone " + std::to_string(phone), until),
                           asio::detached);
        std::this_thread::sleep_for(seconds);
        const auto counted = tv->requests.load() - before;
        loop.await(trackers->stopAll());
        server.parts().blocking->shutdown();
        state.counters["tv_requests_per_s"] = static_cast<double>(counted) / static_cast<double>(seconds.count());
    }
}
BENCHMARK(trackerRequests)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

asio::awaitable<void> leaveAll(std::shared_ptr<ListeningTrackers> trackers, std::vector<Television> televisions) {
    // As the sessions' stops on quitting: all at once.
    const auto executor = co_await asio::this_coro::executor;
    auto left = std::make_shared<std::atomic<std::size_t>>(0);
    for (const auto& television : televisions)
        asio::co_spawn(executor, trackers->leave(television, std::string(ListeningTrackers::thisComputer)),
                       [left](std::exception_ptr) { ++*left; });
    while (*left < televisions.size())
        co_await SystemClock::shared().sleep(5ms);
}

void quitting(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        logging::LogCapture quiet;
        test::LoopThread loop;
        const auto trackers = ListeningTrackers::make(loop.executor(), SystemClock::shared());
        std::vector<std::shared_ptr<CountingTelevision>> tvs;
        std::vector<Television> televisions;
        for (int number = 0; number < count; ++number) {
            tvs.push_back(std::make_shared<CountingTelevision>(200ms));
            televisions.push_back(CountingTelevision::television(tvs.back(), number));
            loop.await(trackers->join(televisions.back(), std::string(ListeningTrackers::thisComputer), true));
            loop.await(trackers->track(televisions.back().controlURL));
        }
        const auto start = ContinuousClock::now();
        loop.await(leaveAll(trackers, televisions));
        const double took = std::chrono::duration<double>(ContinuousClock::now() - start).count();
        state.SetIterationTime(took);
        state.counters["restore_s"] = took;
        state.counters["fits_2s"] = took <= 2.0 ? 1 : 0;
    }
}
BENCHMARK(quitting)->Arg(1)->Arg(5)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The sink changes `pactl subscribe` printed so far into `file`.
std::int64_t sinkChanges(const std::filesystem::path& file) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::int64_t count = 0;
    for (auto at = text.find("'change' on sink #"); at != std::string::npos;
         at = text.find("'change' on sink #", at + 1))
        ++count;
    return count;
}

void outputVolumeFollow(benchmark::State& state) {
    test::PrivatePulseAudio pulse;
    std::filesystem::create_directories(pulse.folder() / "subscribe");
    // Line-buffered, so each event reaches its file as pactl prints it.
    test::BackgroundProgram subscriber({"stdbuf", "-oL", "pactl", "subscribe"}, pulse.folder() / "subscribe",
                                       pulse.environment());
    const auto printed = pulse.folder() / "subscribe" / "stdout";
    PulseAudioOutputVolume volume(pulse.server());
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t notices = 0;
    volume.follow([&] {
        const std::lock_guard lock(mutex);
        ++notices;
        changed.notify_all();
    });
    std::this_thread::sleep_for(500ms);
    int percent = 10;
    double noticeTotal = 0;
    double pactlTotal = 0;
    double subscribeTotal = 0;
    for (auto _ : state) {
        // The events of the change before have arrived.
        std::this_thread::sleep_for(50ms);
        std::int64_t seen = 0;
        {
            const std::lock_guard lock(mutex);
            seen = notices;
        }
        // From pactl's start: its own run (a process, a connection, one request) is the yardstick.
        const auto printedBefore = sinkChanges(printed);
        const auto asked = ContinuousClock::now();
        std::optional<Clock::Instant> noticed;
        std::optional<Clock::Instant> subscribed;
        std::thread reader([&] {
            while (ContinuousClock::now() < asked + 2s) {
                if (sinkChanges(printed) > printedBefore) {
                    subscribed = ContinuousClock::now();
                    return;
                }
                std::this_thread::sleep_for(200us);
            }
        });
        std::thread waiter([&] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, 2s, [&] { return notices > seen; }))
                noticed = ContinuousClock::now();
        });
        pulse.pactl({"set-sink-volume", "first", std::to_string(percent) + "%"});
        const auto returned = ContinuousClock::now();
        waiter.join();
        reader.join();
        noticeTotal += std::chrono::duration<double>(noticed.value_or(asked + 2s) - asked).count();
        subscribeTotal += std::chrono::duration<double>(subscribed.value_or(asked + 2s) - asked).count();
        pactlTotal += std::chrono::duration<double>(returned - asked).count();
        percent = percent % 90 + 10;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["notice_ms"] = noticeTotal / runs * 1000;
    state.counters["pactl_ms"] = pactlTotal / runs * 1000;
    state.counters["subscribe_ms"] = subscribeTotal / runs * 1000;
}
BENCHMARK(outputVolumeFollow)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
