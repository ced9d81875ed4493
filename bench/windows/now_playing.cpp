// Now Playing and the tray, measured beside their peers, never in tests (run through bench/windows.sh: a private
// Xvfb with software Qt Quick, a private session bus, a network namespace with only loopback):
//  - what the media player publishes on the bus per TV-minute while a video plays (the model samples the TV every
//    2 s, the video moves on a second a second): messages and bytes it sends, from `dbus-monitor --pcap`; beside
//    mpv playing a file with mpv-mpris on the same bus, for as long;
//  - `playerctl position` round trips to our player and to mpv's (median of 20);
//  - the tray panel's open to its first frame, the first time and again;
//  - the main thread's CPU time while the open panel redraws its progress every second, beside it paused.
// Figures of one run, 2026-12-18 (debug build with sanitizers, Xvfb, a machine shared with seven other builds):
//   sent on the bus per TV-minute while playing   ours: 0 messages, 0 bytes; mpv-mpris: 0 and 0
//   sent on a pause (playerctl pause, then 3 s)   ours: 2 messages, 736 bytes; mpv-mpris: 3, 1,032 bytes
//   playerctl position round trip                 ours 10.0 ms (p95 12.8); mpv 8.6 ms (p95 15.4)
//   tray panel open to its first frame            first 26.5 ms, again 2.2 ms
//   open panel, main-thread CPU                   playing 3.1 ms a second (1 frame/s); paused 0.7 ms a second
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QQuickWindow>
#include <QRect>

#include "Platform/Clock.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "Vistagon/Desktop/MenuBarViewModel.h"
#include "Vistagon/Desktop/Mpris.h"
#include "Vistagon/Desktop/TrayPanel.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "bench/windows/WindowBench.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto busMinute = 30s;

fs::path folder() {
    static const fs::path made = makeScratchFolder("now-playing");
    return made;
}

fs::path clip() {
    const auto file = folder() / "videos" / "Driftwood Bay S01E03.mp4";
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        const auto command = fmt::format("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                                         "-f lavfi -i sine=frequency=440 -t 300 -pix_fmt yuv420p -c:v libx264 "
                                         "-preset ultrafast -c:a aac -shortest '{}'",
                                         file.string());
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    return file;
}

fs::path madeFolder(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

/// Messages and their bytes in a pcap file of `dbus-monitor --pcap`.
struct BusTraffic {
    std::int64_t messages = 0;
    std::int64_t bytes = 0;

    static BusTraffic read(const fs::path& file) {
        std::ifstream input(file, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        BusTraffic traffic;
        const auto word = [&](std::size_t at) {
            std::uint32_t value = 0;
            std::memcpy(&value, data.data() + at, sizeof value);
            return value;
        };
        // The bus's own signals to the monitor (its name acquired and lost) pass every filter: their sender field.
        static const std::string fromTheBus("\x07\x01s\x00\x14\x00\x00\x00org.freedesktop.DBus", 28);
        // A 24-byte file header, then records of a 16-byte header (its third word the captured length, its fourth
        // the message's) and the message.
        for (std::size_t at = 24; at + 16 <= data.size();) {
            const auto length = word(at + 8);
            if (std::string_view(data).substr(at + 16, length).find(fromTheBus) == std::string_view::npos) {
                ++traffic.messages;
                traffic.bytes += word(at + 12);
            }
            at += 16 + length;
        }
        return traffic;
    }
};

/// Watches what the bus connection `sender` sends until the watch goes.
class SentWatch {
public:
    explicit SentWatch(const std::string& sender, const std::string& name)
        : output_(madeFolder(folder() / ("monitor-" + name))),
          monitor_(std::make_unique<test::BackgroundProgram>(
              std::vector<std::string>{"/usr/bin/dbus-monitor", "--session", "--pcap", "sender='" + sender + "'"},
              output_)) {
        // The monitor is in place once its file header is out.
        for (int wait = 0; wait < 500 && fileSize() < 24; ++wait)
            std::this_thread::sleep_for(10ms);
    }
    BusTraffic finish() {
        std::this_thread::sleep_for(200ms);
        monitor_.reset();
        return BusTraffic::read(output_ / "stdout");
    }

private:
    std::uintmax_t fileSize() const {
        std::error_code error;
        const auto size = fs::file_size(output_ / "stdout", error);
        return error ? 0 : size;
    }
    fs::path output_;
    std::unique_ptr<test::BackgroundProgram> monitor_;
};

/// The owner of the first bus name that starts with `prefix`; empty when none is there.
std::string ownerOf(const QString& prefix) {
    auto* bus = QDBusConnection::sessionBus().interface();
    for (const auto& name : bus->registeredServiceNames().value())
        if (name.startsWith(prefix))
            return bus->serviceOwner(name).value().toStdString();
    return {};
}

/// Runs `argv` beside Qt's events, which may have to answer it: the seconds it took.
double roundTrip(const std::vector<std::string>& argv, benchmark::State& state) {
    auto result = std::async(std::launch::async, [argv] {
        const auto start = std::chrono::steady_clock::now();
        auto ran = test::runCommand(argv);
        return std::pair(std::move(ran), Seconds(std::chrono::steady_clock::now() - start).count());
    });
    processUntil([&] { return result.wait_for(0s) == std::future_status::ready; });
    const auto [ran, seconds] = result.get();
    if (ran.exitStatus != 0)
        state.SkipWithError(("failed: " + argv.front() + " " + argv.back()).c_str());
    return seconds;
}

/// Our player on the session bus over a model whose one TV plays a video of its server, sampled by the
/// application's refresh loops; the video moves on a second a second.
struct VistagonPlayer {
    VistagonPlayer()
        : qt(folder() / "model", SystemClock::shared()), playing(1, qt.serve(clip().parent_path()) + "/video/1", 60),
          frames(SystemClock::shared(), *qt.model->storage.choices) {
        fs::create_directories(folder() / "art");
        fs::permissions(folder() / "art", fs::perms::owner_all);
        player = std::make_unique<Mpris>([] { return QDBusConnection::sessionBus(); },
                                         Mpris::Services{qt.model->nowPlaying, qt.main, SystemClock::shared(),
                                                         FrameLoader::framesOf(frames, qt.engine.get_executor()),
                                                         [] { return folder() / "art"; }, [] {}});
        qt.model->televisions.set(playing.televisions);
        loops = std::make_unique<TileRefreshLoops>(*qt.model, qt.main, SystemClock::shared());
        moving = std::make_unique<MovingVideos>(qt.engine, playing.renderers, 60);
        if (!processUntil([this] { return !player->busName().isEmpty() && !player->artworkFile().empty(); })) {
            std::fprintf(stderr, "no player on the bus (item %d, name \"%s\", artwork %d)\n",
                         qt.model->nowPlaying.item->has_value(), player->busName().toStdString().c_str(),
                         !player->artworkFile().empty());
            std::abort();
        }
    }
    ~VistagonPlayer() {
        moving.reset();
        loops.reset();
        player.reset();
    }

    QtModel qt;
    PlayingTelevisions playing;
    VideoFrames frames;
    std::unique_ptr<Mpris> player;
    std::unique_ptr<TileRefreshLoops> loops;
    std::unique_ptr<MovingVideos> moving;
};

/// mpv playing the clip with mpv-mpris on the session bus.
struct MpvPlayer {
    MpvPlayer()
        : mpv({"/usr/bin/mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--vo=null", "--ao=null",
               "--loop-file=inf", "--really-quiet", clip().string()},
              madeFolder(folder() / "mpv")) {
        for (int wait = 0; wait < 1000 && owner().empty(); ++wait)
            std::this_thread::sleep_for(10ms);
        if (owner().empty())
            std::abort();
        // Past its start.
        std::this_thread::sleep_for(2s);
    }
    static std::string owner() { return ownerOf(QStringLiteral("org.mpris.MediaPlayer2.mpv")); }

    test::BackgroundProgram mpv;
};

/// Ours (false) or mpv (true), for as long as it lives.
struct OnePlayer {
    explicit OnePlayer(bool mpv) {
        if (mpv)
            theirs = std::make_unique<MpvPlayer>();
        else
            ours = std::make_unique<VistagonPlayer>();
    }
    std::unique_ptr<VistagonPlayer> ours;
    std::unique_ptr<MpvPlayer> theirs;
};

void report(benchmark::State& state, const BusTraffic& traffic, double seconds) {
    const auto perMinute = 60 / seconds;
    state.counters["messages_per_minute"] = static_cast<double>(traffic.messages) * perMinute;
    state.counters["bytes_per_minute"] = static_cast<double>(traffic.bytes) * perMinute;
}

// What the player sends while the video plays on and nobody asks; scaled from 30 s to a minute.
void BM_BusTrafficWhilePlaying(benchmark::State& state) {
    windowApplication();
    const auto mpv = state.range(0) == 1;
    const OnePlayer player(mpv);
    const auto sender = mpv ? MpvPlayer::owner() : QDBusConnection::sessionBus().baseService().toStdString();
    BusTraffic traffic;
    double seconds = 0;
    for (auto _ : state) {
        SentWatch watch(sender, mpv ? "mpv" : "vistagon");
        const auto start = std::chrono::steady_clock::now();
        runEventsFor(busMinute);
        seconds += Seconds(std::chrono::steady_clock::now() - start).count();
        const auto seen = watch.finish();
        traffic.messages += seen.messages;
        traffic.bytes += seen.bytes;
    }
    report(state, traffic, seconds);
    // Then what a pause sends (which shows the watch sees the player's messages): `playerctl pause`, then 3 s,
    // a sample of the TV among them.
    SentWatch pause(sender, mpv ? "mpv-pause" : "vistagon-pause");
    roundTrip({"playerctl", "-p", mpv ? "mpv" : "vistagon", "pause"}, state);
    runEventsFor(3s);
    const auto paused = pause.finish();
    state.counters["messages_on_pause"] = static_cast<double>(paused.messages);
    state.counters["bytes_on_pause"] = static_cast<double>(paused.bytes);
}
BENCHMARK(BM_BusTrafficWhilePlaying)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PlayerctlPosition(benchmark::State& state) {
    windowApplication();
    const auto mpv = state.range(0) == 1;
    const OnePlayer player(mpv);
    const std::vector<std::string> argv{"playerctl", "-p", mpv ? "mpv" : "vistagon", "position"};
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(roundTrip(argv, state));
        state.SetIterationTime(times.back());
    }
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
}
BENCHMARK(BM_PlayerctlPosition)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The tray panel ----

/// The tray's model with a video that plays: an hour long, 100 s in.
void playInTray(MenuBarModel& model, bool playing) {
    NowPlaying::Item item;
    item.device = "http://10.9.0.1:7676/smp_17_";
    item.title = "Driftwood Bay S01E03";
    item.duration = 3600;
    item.position = 100;
    item.sampledAt = SystemClock::shared().wallNow();
    item.playing = playing;
    item.seekable = true;
    item.hasNext = true;
    model.setItem(item);
    model.televisionName.set("Living Room");
    model.supportsVolume.set(true);
    model.volumeLevel.set(25);
    model.handlers = NowPlaying::Handlers{};
    model.changeVolume = [](std::int64_t) {};
}

/// Opens the panel by an icon at the top of the screen: the seconds to its next frame.
double openToFrame(TrayPanel& panel) {
    const auto start = std::chrono::steady_clock::now();
    panel.open(QRect(600, 0, 24, 24));
    std::optional<std::chrono::steady_clock::time_point> drawn;
    const auto connection = QObject::connect(panel.window(), &QQuickWindow::frameSwapped, panel.window(), [&] {
        if (!drawn)
            drawn = std::chrono::steady_clock::now();
    });
    processUntil([&] { return drawn.has_value(); });
    QObject::disconnect(connection);
    return Seconds(*drawn - start).count();
}

// The panel as a click on the tray icon opens it: the first time (its window and QML made), then again.
void BM_TrayPanelOpenToFirstFrame(benchmark::State& state) {
    windowApplication();
    const bool again = state.range(0) == 1;
    MenuBarModel model;
    playInTray(model, true);
    MenuBarViewModel viewModel(model, SystemClock::shared());
    std::vector<double> times;
    for (auto _ : state) {
        auto panel = std::make_unique<TrayPanel>(viewModel);
        if (again) {
            openToFrame(*panel);
            panel->hide();
            runEventsFor(200ms);
        }
        times.push_back(openToFrame(*panel));
        state.SetIterationTime(times.back());
        panel->hide();
        runEventsFor(100ms);
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
}
BENCHMARK(BM_TrayPanelOpenToFirstFrame)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 1: playing, the progress redrawn every second; 0: paused, nothing moves. The main thread's CPU time over 10 s
// of the open panel.
void BM_TrayProgressRedraw(benchmark::State& state) {
    windowApplication();
    MenuBarModel model;
    playInTray(model, state.range(0) == 1);
    MenuBarViewModel viewModel(model, SystemClock::shared());
    TrayPanel panel(viewModel);
    std::int64_t frames = 0;
    openToFrame(panel);
    QObject::connect(panel.window(), &QQuickWindow::frameSwapped, panel.window(), [&] { ++frames; });
    runEventsFor(1s);
    double cpu = 0;
    double seconds = 0;
    std::int64_t drawn = 0;
    for (auto _ : state) {
        const auto before = threadCpuSeconds();
        const auto framesBefore = frames;
        const auto start = std::chrono::steady_clock::now();
        runEventsFor(10s);
        seconds += Seconds(std::chrono::steady_clock::now() - start).count();
        cpu += threadCpuSeconds() - before;
        drawn += frames - framesBefore;
    }
    state.counters["main_ms_per_s"] = cpu * 1000 / seconds;
    state.counters["frames_per_s"] = static_cast<double>(drawn) / seconds;
    panel.hide();
}
BENCHMARK(BM_TrayProgressRedraw)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
