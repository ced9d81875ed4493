// The television model's background work, measured beside outside programs that do the same job, never in tests:
//  - a first TV search with 1, 10 and 50 simulated TVs answering SSDP from loopback addresses of their own, beside
//    gssdp-discover listening for renderers in the same namespace (both listen 3 s; the model then reads every
//    description);
//  - the library reload after a change of the stored folders, and Rescan Folders after 1 % of the files came or
//    went, over 1,000 and 10,000 files, with the longest the main executor was held up, beside `find | wc -l` over the
//    same folder;
//  - the change watchers' share of the main executor while 50 TVs are sampled twice a second (each round of 100
//    samples stands for one second of the tiles), with the writes to watched fields that could start a check;
//  - sharing turned on again after its restart was confirmed, over 1,000 and 10,000 files, until Browse lists the
//    library's first folder (bench/model-background.sh times minidlnad's first scan of the same folder beside it);
//  - copying a picked video (BENCH_PICK_BYTES, 2 GiB unless set) into the cache through the model, beside cp;
//  - purging 10,000 cache entries older than two days, beside find -mmin +2880 -delete.
// The search sends multicast: run it through bench/model-background.sh, which starts it in a private network
// namespace.
// Figures of the rescan and the sharing restart (release build, on a machine busy with seven other builds, load 9
// to 12):
//   rescan to the new count   1,000 files 4.7 ms (main held up at most 4.7 ms, idle 1.2 ms); 10,000 files 20.4 ms
//                             (6.1 ms, idle 4.7 ms); find | wc -l 3.7 ms and 10.2 ms
//   sharing restart to Browse 1,000 files 48 ms, 10,000 files 66 ms; minidlnad's first scan 8.0 s and 337 s
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/PickedVideos.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedRenderer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "bench/ModelBench.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;

// The script names the namespace it started in; multicast is sent only from another one.
bool insidePrivateNetwork() {
    const char* outer = std::getenv("VISTAGON_BENCH_OUTER_NETNS");
    struct stat own {};
    return outer && ::stat("/proc/self/ns/net", &own) == 0 && std::to_string(own.st_ino) != outer;
}

Seconds since(std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start; }

/// Loopback up and routing multicast, in the private namespace.
void loopbackUp() {
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                                               {"ip", "link", "set", "lo", "multicast", "on"},
                                               {"ip", "route", "replace", "239.0.0.0/8", "dev", "lo"}})
        test::runCommand(command);
}

/// `count` simulated TVs answering SSDP, each from a loopback address of its own; stopped when the object goes.
struct AnsweringTelevisions {
    explicit AnsweringTelevisions(std::int64_t count) {
        loopbackUp();
        for (std::int64_t index = 0; index < count; ++index) {
            simulator::SimulatedTelevision::Settings settings;
            settings.name = fmt::format("Bench {}", index);
            settings.model = "UE55TU7000";
            settings.host = fmt::format("127.0.1.{}", index + 1);
            settings.udn = "uuid:bench-" + settings.host;
            settings.advertises = true;
            all.push_back(simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings));
        }
    }
    ~AnsweringTelevisions() {
        for (const auto& television : all)
            loop.await(television->stop());
    }

    test::LoopThread loop;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> all;
};

void BM_FirstSearch(benchmark::State& state) {
    if (!insidePrivateNetwork()) {
        state.SkipWithError("run through bench/model-background.sh (a private network namespace)");
        return;
    }
    const auto count = state.range(0);
    AnsweringTelevisions televisions(count);
    ModelBench bench(scratch() / fmt::format("search-{}", count), [](TelevisionsModel::Storage& storage,
                                                                     TelevisionsModel::Services& services) {
        storage.preferences->setString("serverAddress", "127.0.0.1");
        services.localAddress = [](const std::vector<std::string>&) { return std::optional<std::string>("127.0.0.1"); };
    });
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.await(bench.model->scanTelevisions(false));
        state.SetIterationTime(since(start).count());
        listed = bench.onMain([&] { return bench.model->televisions->size(); });
    }
    state.counters["televisions"] = static_cast<double>(listed);
}
BENCHMARK(BM_FirstSearch)->Arg(1)->Arg(10)->Arg(50)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GssdpDiscover(benchmark::State& state) {
    if (!insidePrivateNetwork()) {
        state.SkipWithError("run through bench/model-background.sh (a private network namespace)");
        return;
    }
    AnsweringTelevisions televisions(state.range(0));
    std::set<std::string> found;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = test::runCommand(
            {"gssdp-discover", "-i", "lo", "--timeout=3", "--target=urn:schemas-upnp-org:device:MediaRenderer:1"});
        state.SetIterationTime(since(start).count());
        found.clear();
        std::string_view output = result.standardOutput;
        for (auto at = output.find("Location:"); at != std::string_view::npos; at = output.find("Location:", at + 1))
            found.insert(std::string(output.substr(at, output.find('\n', at) - at)));
    }
    state.counters["televisions"] = static_cast<double>(found.size());
}
BENCHMARK(BM_GssdpDiscover)->Arg(1)->Arg(10)->Arg(50)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The "library" loop sees the stored folders change and loads them on the pool; the time runs from the write to the
// new groups on the main executor, while a heartbeat there measures how long it was held up.
void BM_LibraryReloadAfterAFolderChange(benchmark::State& state) {
    const auto count = state.range(0);
    const auto folder = library(count);
    ModelBench bench(scratch() / fmt::format("reload-{}", count));
    std::atomic<std::int64_t> loaded = -1;
    auto watching = bench.onMain([&] {
        bench.model->startLoops();
        return std::make_shared<Subscription>(bench.model->libraryGroups.observe(
            [&] { loaded = static_cast<std::int64_t>(bench.model->libraryVideoCount()); }));
    });
    // Written from this thread (the settings are thread-safe), so the heartbeat sees only the model's own work.
    const auto store = [&](std::vector<fs::path> folders, std::int64_t expected) {
        loaded = -1;
        bench.model->storage.preferences->setString(std::string(LibraryFolders::storageKey),
                                                    LibraryFolders::json(folders));
        while (loaded != expected)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    Holds holds;
    for (auto _ : state) {
        const auto took = heldUp(
            bench.main.executor(), holds, [&] { store({folder}, count); }, [&] { store({}, 0); });
        state.SetIterationTime(took.count());
    }
    bench.onMain([&] {
        watching.reset();
        return 0;
    });
    state.counters["files"] = static_cast<double>(count);
    state.counters["main_longest_hold_ms"] = holds.busy * 1000;
    state.counters["idle_longest_hold_ms"] = holds.idle * 1000;
}
BENCHMARK(BM_LibraryReloadAfterAFolderChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Rescan Folders after files came or went: the stored folder scanned again on the pool, from the rescan's start to
// its new count in the groups on the main executor, while a heartbeat there measures how long it was held up. Each
// rescan finds 1 % more or fewer files than the one before.
void BM_RescanToNewCounts(benchmark::State& state) {
    const auto count = state.range(0);
    const auto folder = library(count);
    const auto added = folder / "Added";
    ModelBench bench(scratch() / fmt::format("rescan-{}", count));
    bench.model->storage.preferences->setString(std::string(LibraryFolders::storageKey),
                                                LibraryFolders::json({folder}));
    bench.await(bench.model->reloadLibrary());
    Holds holds;
    std::int64_t counted = 0;
    for (auto _ : state) {
        const bool grows = !fs::exists(added);
        if (grows) {
            fs::create_directories(added);
            for (std::int64_t index = 0; index < count / 100; ++index)
                std::ofstream(added / fmt::format("Added {}.mkv", index)) << "a file with a video's name";
        } else {
            fs::remove_all(added);
        }
        const auto took = heldUp(bench.main.executor(), holds, [&] { bench.await(bench.model->reloadLibrary()); });
        const auto expected = count + (grows ? count / 100 : 0);
        counted += bench.onMain([&] { return static_cast<std::int64_t>(bench.model->libraryVideoCount()); }) == expected
                       ? 1
                       : 0;
        state.SetIterationTime(took.count());
    }
    fs::remove_all(added);
    state.counters["files"] = static_cast<double>(count);
    state.counters["new_count_seen"] = static_cast<double>(counted);
    state.counters["main_longest_hold_ms"] = holds.busy * 1000;
    state.counters["idle_longest_hold_ms"] = holds.idle * 1000;
}
BENCHMARK(BM_RescanToNewCounts)->Arg(1000)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The number of direct children of `object` that our server's ContentDirectory at `server` lists, by one curl
/// Browse; none when it does not answer. The ids of the containers among them go to `containers`.
std::optional<std::int64_t> browse(const std::string& server, const std::string& object,
                                   std::vector<std::string>& containers) {
    const auto body = fmt::format(
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
        "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>{}</ObjectID><BrowseFlag>"
        "BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0"
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
        object);
    const auto answer =
        test::runCommand({"curl", "-sf", "-m", "30", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                          "SOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "--data-binary",
                          body, server + "/content/control"});
    const auto& text = answer.standardOutput;
    const auto total = text.find("<TotalMatches>");
    if (answer.exitStatus != 0 || total == std::string::npos)
        return std::nullopt;
    containers.clear();
    // The result is escaped XML: `&lt;container id=&quot;ID&quot;`.
    const std::string opening = "&lt;container id=&quot;";
    for (auto at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const auto start = at + opening.size();
        containers.push_back(text.substr(start, text.find("&quot;", start) - start));
    }
    return std::atoll(text.c_str() + total + std::string_view("<TotalMatches>").size());
}

// Sharing turned on again once the restart is confirmed: the running server stops and a new one over the stored
// folder starts, until Browse through the new server lists the top of the library and then the first series
// folder's 100 videos. Beside it, bench/model-background.sh times minidlnad's first scan of the same folder.
void BM_SharingRestartToBrowse(benchmark::State& state) {
    if (!insidePrivateNetwork()) {
        state.SkipWithError("the media server announces itself: run it through bench/model-background.sh");
        return;
    }
    loopbackUp();
    const auto count = state.range(0);
    const auto folder = library(count);
    ModelBench bench(scratch() / fmt::format("sharing-{}", count));
    bench.model->storage.preferences->setString(std::string(LibraryFolders::storageKey),
                                                LibraryFolders::json({folder}));
    bench.await(bench.model->setLibrarySharing(true));
    std::int64_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.await(bench.model->setLibrarySharing(true));
        const auto server = bench.onMain([&] {
            const auto running = bench.model->running.get();
            return running ? running->server().url() : std::string();
        });
        std::vector<std::string> containers;
        std::optional<std::int64_t> children;
        for (int look = 0; look < 3'000 && !children; ++look) {
            if (browse(server, "0", containers) && !containers.empty())
                children = browse(server, containers.front(), containers);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state.SetIterationTime(since(start).count());
        listed = children.value_or(-1);
    }
    bench.await(bench.model->setLibrarySharing(false));
    state.counters["files"] = static_cast<double>(count);
    state.counters["first_folder_videos"] = static_cast<double>(listed);
}
BENCHMARK(BM_SharingRestartToBrowse)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FindCount(benchmark::State& state) {
    const auto folder = library(state.range(0));
    std::string counted;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        counted = test::runCommand({"sh", "-c", "find \"$1\" -type f | wc -l", "find", folder.string()}).standardOutput;
        state.SetIterationTime(since(start).count());
    }
    state.counters["files"] = std::stod(counted);
}
BENCHMARK(BM_FindCount)->Arg(1000)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// 50 TVs, each playing the model's server's video, sampled by their tiles twice a second; with the watchers started
// (1) and without (0). The main executor's share is the CPU time of its thread (the TV requests run on the engine).
void BM_WatchersWhileSampling(benchmark::State& state) {
    const bool watching = state.range(0) == 1;
    ModelBench bench(scratch() / fmt::format("watchers-{}", state.range(0)));
    const auto server = bench.await(bench.model->launchMediaServer({library(1000)}));
    std::vector<Television> televisions;
    for (int index = 0; index < 50; ++index)
        televisions.push_back(Television::simulated(
            fmt::format("TV {}", index), fmt::format("uuid:watch-{}", index), fmt::format("10.0.0.{}", index + 1),
            std::make_shared<SimulatedRenderer>(true, 60, 3600, server->server().url() + "/video/1")));
    // What a watcher follows; a write to one of them in a turn can start at most one check per watcher.
    static const std::set<std::string, std::less<>> watched = {"slideshow",       "running",     "sleepTimers",
                                                               "televisions",     "videoQueues", "busy",
                                                               "libraryRevision", "error",       "libraryGroups"};
    const auto oneSecond = [&] {
        return bench.await([](TelevisionsModel& model, std::vector<Television> listed) -> asio::awaitable<double> {
            const auto start = threadCpuSeconds();
            for (int round = 0; round < 2; ++round)
                for (const auto& television : listed)
                    co_await model.refreshPlayback(television);
            co_return threadCpuSeconds() - start;
        }(*bench.model, televisions));
    };
    std::int64_t writes = 0;
    std::int64_t watchedWrites = 0;
    bench.onMain([&] {
        bench.model->running.set(server);
        bench.model->televisions.set(televisions);
        if (watching)
            bench.model->startLoops();
        return 0;
    });
    // The first samples note what each TV plays, once; the steady state is measured.
    oneSecond();
    auto counting = bench.onMain([&] {
        return std::make_shared<Subscription>(bench.model->observeFields([&](std::string_view field) {
            ++writes;
            if (watched.contains(field))
                ++watchedWrites;
        }));
    });
    double mainSeconds = 0;
    for (auto _ : state)
        mainSeconds += oneSecond();
    bench.onMain([&] {
        counting.reset();
        return 0;
    });
    const auto seconds = static_cast<double>(state.iterations());
    state.counters["main_ms_per_s"] = mainSeconds * 1000 / seconds;
    state.counters["writes_per_s"] = static_cast<double>(writes) / seconds;
    state.counters["watched_writes_per_s"] = static_cast<double>(watchedWrites) / seconds;
}
BENCHMARK(BM_WatchersWhileSampling)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);

/// The picked video: BENCH_PICK_BYTES of random blocks (2 GiB unless set), made once.
fs::path pick() {
    const auto path = scratch() / "pick" / "Picked.mp4";
    std::uint64_t size = 2ull << 30;
    if (const char* given = std::getenv("BENCH_PICK_BYTES"); given && *given)
        size = std::stoull(given);
    if (!fs::exists(path) || fs::file_size(path) != size) {
        fs::create_directories(path.parent_path());
        std::vector<char> block(1 << 20);
        std::mt19937_64 random(7);
        for (auto& byte : block)
            byte = static_cast<char>(random());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::uint64_t written = 0; written < size; written += block.size())
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
    return path;
}

std::string bytesLabel(const fs::path& file) { return fmt::format("{} MiB", fs::file_size(file) >> 20); }

// Through the model: the copy on the pool, the progress shown every 0.5 s on the main executor until it ends.
void BM_CopyPick(benchmark::State& state) {
    // The copies land in the cache folder of the scratch folder, never the user's.
    ::setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    const auto video = pick();
    ModelBench bench(scratch() / "copy");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto copy = bench.await(bench.model->copyPickedVideo(video, 1, 1));
        state.SetIterationTime(since(start).count());
        if (!copy)
            state.SkipWithError("the copy failed");
        else
            fs::remove_all(copy->parent_path());
    }
    state.SetLabel(bytesLabel(video));
}
BENCHMARK(BM_CopyPick)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Cp(benchmark::State& state) {
    const auto video = pick();
    const auto target = scratch() / "cp" / "Picked.mp4";
    fs::create_directories(target.parent_path());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        test::runCommand({"cp", video.string(), target.string()});
        state.SetIterationTime(since(start).count());
        fs::remove(target);
    }
    state.SetLabel(bytesLabel(video));
}
BENCHMARK(BM_Cp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

/// 10,000 cache entries as picks leave them: a folder named by a UUID holding one video, all written three days ago
/// by their modification time.
fs::path oldEntries() {
    const auto folder = scratch() / "purge";
    fs::remove_all(folder);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(72);
    for (int index = 0; index < 10'000; ++index) {
        const auto entry = folder / fmt::format("5E0C7A1E-0000-4000-8000-{:012}", index);
        fs::create_directories(entry);
        std::ofstream(entry / "clip.mp4") << "a picked video";
        fs::last_write_time(entry / "clip.mp4", old);
        fs::last_write_time(entry, old);
    }
    return folder;
}

std::size_t entriesLeft(const fs::path& folder) {
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++left;
    return left;
}

// The birth time cannot be set back, so the purge is asked as three days from now, when every entry is old.
void BM_Purge(benchmark::State& state) {
    std::size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = oldEntries();
        const auto later = SystemClock::shared().wallNow() + std::chrono::hours(72);
        state.ResumeTiming();
        PickedVideos::purgeOldFiles(folder, later);
        state.PauseTiming();
        left = entriesLeft(folder);
        state.ResumeTiming();
    }
    state.counters["left"] = static_cast<double>(left);
}
BENCHMARK(BM_Purge)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FindDelete(benchmark::State& state) {
    std::size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = oldEntries();
        state.ResumeTiming();
        test::runCommand({"find", folder.string(), "-mindepth", "1", "-mmin", "+2880", "-delete"});
        state.PauseTiming();
        left = entriesLeft(folder);
        state.ResumeTiming();
    }
    state.counters["left"] = static_cast<double>(left);
}
BENCHMARK(BM_FindDelete)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
