// Probing a file's tracks in process, against running ffprobe per file as a user would. Each fixture kind is made
// by ffmpeg at start-up in a private temporary folder; the page cache is warm after the first probe.
//
//   build/bench/bench/bench-probe --benchmark_counters_tabular=true
//
// "bytes_read" is what the process read per probe (from /proc/self/io), so the MP4 reader's skipping of media data
// and the transport stream reader's head-and-tail reads show up as numbers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/MovieTracks.h"
#include "VistagonServer/Media/TransportStreamTracks.h"
#include "tests/support/Commands.h"

namespace {

/// Runs a program with its output thrown away; its exit status.
int run(const std::vector<std::string>& argv) { return vistagon::test::runCommand(argv).exitStatus; }

namespace fs = std::filesystem;
using namespace vistagon;

// `rchar` counts the bytes returned by read calls even when the page cache supplies them, so a
// warm cache does not hide what a reader asks for. The result is 0 if the file cannot be read.
std::uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// The name's extension also tells ffmpeg which container to write. Names are string literals, so
// the pointers handed to the registered benchmarks stay valid.
struct Fixture {
    const char* name;
    std::vector<std::string> arguments;
};

// `end.mp4` keeps its index behind the media data, where ffmpeg puts it by default, while
// `+faststart` moves it to the front in `start.mp4`. At 8 Mbit/s for 20 seconds `long.ts` comes to
// about 20 MB, so reading only its ends shows clearly beside `short.ts`.
const std::vector<Fixture> fixtures = {
    {"end.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
    {"start.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-movflags",
      "+faststart"}},
    {"movie.mov",
     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
    {"hdr.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=5", "-c:v", "libx265", "-x265-params",
      "log-level=error", "-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084", "-tag:v", "hvc1"}},
    {"long.ts",
     {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-muxrate",
      "8M"}},
    {"movie.mkv", {"-f",      "lavfi",     "-i",     "testsrc=size=640x360:rate=25:duration=20",
                   "-f",      "lavfi",     "-i",     "sine=sample_rate=48000:duration=20",
                   "-map",    "0:v",       "-map",   "1:a",
                   "-map",    "1:a",       "-c:v",   "libx264",
                   "-preset", "ultrafast", "-c:a:0", "aac",
                   "-c:a:1",  "ac3"}},
    {"short.ts",
     {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3"}},
};

// Made once, removed at exit.
class FixtureFolder {
public:
    FixtureFolder() {
        std::string pattern = (fs::temp_directory_path() / "vistagon-bench-XXXXXX").string();
        // `mkdtemp` writes the final name over the X's in the string's own buffer, so `pattern`
        // holds the real path afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
        for (const auto& fixture : fixtures) {
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
            // The output path has to follow these options, because ffmpeg applies options to the
            // next file named.
            argv.insert(argv.end(), fixture.arguments.begin(), fixture.arguments.end());
            argv.push_back((path_ / fixture.name).string());
            if (run(argv) != 0)
                std::abort();
        }
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    ~FixtureFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The first call encodes all the fixtures. Both benchmark functions call it before their timed
// loop, so no timing includes that work, and merely registering or listing benchmarks does not
// start ffmpeg.
fs::path fixtureFolder() {
    static const FixtureFolder folder;
    return folder.path();
}

// In the order the media server tries the readers.
std::optional<MediaTracks> probe(const fs::path& file) {
    // The first reader to return a header wins, so a file that only the last one accepts also pays
    // for the two refusals before it.
    if (auto header = MediaTracks::load(file))
        return header;
    if (auto header = MovieTracks::load(file))
        return header;
    return TransportStreamTracks::load(file);
}

void probeInProcess(benchmark::State& state, const char* name) {
    const auto file = fixtureFolder() / name;
    // Besides checking the fixture, this untimed probe warms the page cache. It comes before the
    // first byte count, so its reads stay out of the average.
    if (!probe(file))
        state.SkipWithError("the fixture gives no header");
    const auto before = bytesReadByProcess();
    for (auto _ : state)
        benchmark::DoNotOptimize(probe(file));
    const auto after = bytesReadByProcess();
    // 4,096,000 bytes over 1,000 iterations give 4,096. The floor of 1 avoids dividing by zero
    // when the benchmark was skipped and no iteration ran.
    state.counters["bytes_read"] =
        static_cast<double>(after - before) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}

// Each iteration starts a new ffprobe, so process start-up is part of the time, as it is for a
// user.
void probeWithFFprobe(benchmark::State& state, const char* name) {
    const auto file = (fixtureFolder() / name).string();
    for (auto _ : state)
        if (run({"ffprobe", "-v", "error", "-show_streams", file}) != 0)
            state.SkipWithError("ffprobe failed");
}

// Gives each fixture a pair of benchmarks, such as `probe/end.mp4` and `ffprobe/end.mp4`. The
// ffprobe side gets 20 iterations instead of 1,000 because each one launches a program.
void registerAll() {
    for (const auto& fixture : fixtures) {
        benchmark::RegisterBenchmark((std::string("probe/") + fixture.name).c_str(), probeInProcess, fixture.name)
            ->Iterations(1000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ffprobe/") + fixture.name).c_str(), probeWithFFprobe, fixture.name)
            ->Iterations(20)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Initialising this constant registers the benchmarks before `main` runs. It must stay below
// `fixtures`, since globals in one source file are initialised in the order they are defined.
const int registered = (registerAll(), 0);

}  // namespace
