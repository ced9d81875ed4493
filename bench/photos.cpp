// Photo preparation of a 24-megapixel JPEG (6000 × 4000, camera-like noise) in this process, against the
// vipsthumbnail program and ImageMagick's `convert -thumbnail 1920x1920`, each started once per iteration.
// Every benchmark reports its peak resident memory in MiB: the largest child's for the programs, and for ours this
// process's before its first photo ("startMiB", the fixture bytes included) and after. The photo is made once at start
// by ffmpeg in a private folder.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "VistagonServer/Conversion/ServedPhotos.h"
#include "tests/support/Commands.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;

struct Photo {
    fs::path folder;
    fs::path file;
    std::string bytes;

    Photo() {
        char pattern[] = "/tmp/vistagon-bench-photos-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        file = folder / "camera.jpg";
        const auto made = test::runCommand({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                            "testsrc2=size=6000x4000,noise=alls=12:allf=u", "-frames:v", "1", "-update",
                                            "1", "-q:v", "2", file.string()});
        if (made.exitStatus != 0)
            throw std::runtime_error("ffmpeg failed: " + made.standardError);
        std::ifstream input(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(input), {});
    }
    ~Photo() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

const Photo& photo() {
    static const Photo made;
    return made;
}

// Made before any benchmark runs, so that no timing includes the encoding.
const bool photoMade = (photo(), true);

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The programs run first: Linux counts the parent's resident memory at the start of a child in the child's peak,
// and this process is smallest before it prepares any photo.
void programThumbnail(benchmark::State& state, const std::vector<std::string>& argv, const fs::path& output) {
    long peak = 0;
    for (auto _ : state) {
        const auto result = test::runCommand(argv);
        if (result.exitStatus != 0)
            throw std::runtime_error(argv[0] + " failed: " + result.standardError);
        peak = std::max(peak, result.peakMemoryKiB);
    }
    state.counters["peakMiB"] = static_cast<double>(peak) / 1024;
    state.counters["outputKiB"] = static_cast<double>(fs::file_size(output)) / 1024;
}

void vipsthumbnail(benchmark::State& state) {
    const auto output = photo().folder / "vipsthumbnail.jpg";
    programThumbnail(
        state, {"vipsthumbnail", photo().file.string(), "--size", "1920x1920", "-o", output.string() + "[Q=90,strip]"},
        output);
}
BENCHMARK(vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void imageMagickThumbnail(benchmark::State& state) {
    const auto output = photo().folder / "convert.jpg";
    programThumbnail(state,
                     {"convert", photo().file.string(), "-thumbnail", "1920x1920", "-quality", "90", output.string()},
                     output);
}
BENCHMARK(imageMagickThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void preparePhoto(benchmark::State& state) {
    const bool letterbox = state.range(0) != 0;
    const long startPeak = peakResidentKiB();
    std::size_t size = 0;
    for (auto _ : state) {
        auto prepared = ServedPhotos::prepare(photo().bytes, "Camera", letterbox);
        size = prepared.data.size();
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["startMiB"] = static_cast<double>(startPeak) / 1024;
    state.counters["peakMiB"] = static_cast<double>(peakResidentKiB()) / 1024;
    state.counters["outputKiB"] = static_cast<double>(size) / 1024;
}
BENCHMARK(preparePhoto)->Arg(0)->Arg(1)->ArgName("letterbox")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
