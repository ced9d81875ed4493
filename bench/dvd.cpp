// Copied DVDs: parse time of a disc against lsdvd, and the direct title stream's throughput against cat of the VOBs.
// The disc is made once at start by ffmpeg and dvdauthor (and xorriso for the image) in a private folder.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Http/ResponseBodyWriter.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "tests/support/Commands.h"

namespace {

/// Runs a program with its output collected in memory (for the disc's making, whose errors are short); its exit
/// status.
int run(const std::vector<std::string>& argv) { return vistagon::test::runCommand(argv).exitStatus; }

/// Runs a program with its standard output on /dev/null, as `cat VOBs > /dev/null` would, so an anchor measures the
/// program rather than a harness that keeps every byte; its exit status, or -1 when it could not start.
int runToNull(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace fs = std::filesystem;
using namespace vistagon;

struct Disc {
    fs::path root;
    fs::path folder;
    fs::path image;
    std::vector<std::string> vobs;

    Disc() {
        char pattern[] = "/tmp/vistagon-bench-dvd-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        root = pattern;
        folder = root / "Movie";
        image = root / "Movie.iso";
        const auto clip = root / "clip.mpg";
        // 30 s of full-size PAL video at a DVD bitrate with two AC-3 tracks: about 30 MB of VOB.
        if (run({"ffmpeg",
                 "-nostdin",
                 "-y",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=720x576:rate=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=880:sample_rate=48000",
                 "-t",
                 "30",
                 "-map",
                 "0:v",
                 "-map",
                 "1:a",
                 "-map",
                 "2:a",
                 "-c:v",
                 "mpeg2video",
                 "-b:v",
                 "7000k",
                 "-minrate",
                 "7000k",
                 "-maxrate",
                 "7000k",
                 "-bufsize",
                 "1835k",
                 "-g",
                 "12",
                 "-c:a",
                 "ac3",
                 "-b:a",
                 "192k",
                 "-ar",
                 "48000",
                 "-f",
                 "dvd",
                 "-muxrate",
                 "10080000",
                 "-packetsize",
                 "2048",
                 clip.string()})
            != 0)
            throw std::runtime_error("ffmpeg failed");
        std::ofstream(root / "dvd.xml") << "<dvdauthor><vmgm/><titleset><titles><video format=\"pal\"/>"
                                           "<pgc><vob file=\""
                                        << clip.string()
                                        << "\" chapters=\"0,10,20\"/></pgc>"
                                           "</titles></titleset></dvdauthor>";
        ::setenv("VIDEO_FORMAT", "PAL", 1);
        if (run({"dvdauthor", "-o", folder.string(), "-x", (root / "dvd.xml").string()}) != 0)
            throw std::runtime_error("dvdauthor failed");
        if (run({"xorriso", "-as", "mkisofs", "-quiet", "-o", image.string(), folder.string()}) != 0)
            throw std::runtime_error("xorriso failed");
        for (const auto& entry : fs::directory_iterator(folder / "VIDEO_TS")) {
            if (entry.path().extension() == ".VOB")
                vobs.push_back(entry.path().string());
        }
    }
    ~Disc() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

const Disc& disc() {
    static const Disc made;
    return made;
}

// Made before any benchmark runs, so that no timing includes the encoding.
const bool discMade = (disc(), true);

void parseImage(benchmark::State& state) {
    for (auto _ : state) {
        auto video = DVDVideo::parse(*DiscFiles::files(disc().image));
        benchmark::DoNotOptimize(video);
    }
}
BENCHMARK(parseImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void parseFolder(benchmark::State& state) {
    for (auto _ : state) {
        auto video = DVDVideo::parse(*DiscFiles::files(disc().folder));
        benchmark::DoNotOptimize(video);
    }
}
BENCHMARK(parseFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

void lsdvdFolder(benchmark::State& state) {
    for (auto _ : state)
        run({"lsdvd", disc().folder.string()});
}
BENCHMARK(lsdvdFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// A body that takes every chunk at once, so the stream's own cost is measured.
class NullBody : public ResponseBodyWriter {
public:
    boost::asio::awaitable<void> write(std::string_view chunk) override {
        written_ += chunk.size();
        co_return;
    }
    boost::asio::awaitable<void> finish() override { co_return; }
    bool clientGone() const override { return false; }
    std::uint64_t bytesWritten() const override { return written_; }

private:
    std::uint64_t written_ = 0;
};

void directTitleStream(benchmark::State& state) {
    const auto title = DVDVideo::load(disc().image)->titles.at(0);
    const std::optional<std::int64_t> audio = state.range(0) ? std::optional<std::int64_t>(0x81) : std::nullopt;
    for (auto _ : state) {
        boost::asio::io_context context;
        NullBody body;
        boost::asio::co_spawn(context, DVDTitleStream::write(title, 0, title.byteLength() - 1, audio, body, [] {}),
                              boost::asio::detached);
        context.run();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * title.byteLength());
}
BENCHMARK(directTitleStream)->Arg(0)->Arg(1)->ArgName("filtered")->Unit(benchmark::kMillisecond)->UseRealTime();

/// The raw read without a process start: the VOB files in 1 MiB reads, in this process.
void readVOBs(benchmark::State& state) {
    std::int64_t size = 0;
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        size = 0;
        for (const auto& vob : disc().vobs) {
            const int descriptor = ::open(vob.c_str(), O_RDONLY | O_CLOEXEC);
            for (ssize_t count; (count = ::read(descriptor, block.data(), block.size())) > 0;)
                size += count;
            ::close(descriptor);
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(readVOBs)->Unit(benchmark::kMillisecond)->UseRealTime();

void catVOBs(benchmark::State& state) {
    std::int64_t size = 0;
    for (const auto& vob : disc().vobs)
        size += static_cast<std::int64_t>(fs::file_size(vob));
    std::vector<std::string> argv = {"cat"};
    argv.insert(argv.end(), disc().vobs.begin(), disc().vobs.end());
    for (auto _ : state) {
        if (runToNull(argv) != 0) {
            state.SkipWithError("cat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(catVOBs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
