// The library scan against `find -L DIR -type f` on the same generated tree (warm cache), and the next-video
// lookups on a large library with a differently spelled path. bench/library-scan.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/MovieCatalog.h"

// Times in-process scans and walks of generated folder trees against `find` and `fdfind` run as
// child processes, then times single-file lookups in groups scanned beforehand. The tree
// benchmarks take a file count as their argument and fetch the shared tree for it from `tree()`
// before their timing loop, so building the files is never measured. `run()` starts the outside
// programs, and `lookup()` prepares the one data set that both path lookups share.
extern char** environ;

namespace {

using vistagon::LibraryGroup;

/// A generated library: 100 shows of 10 seasons (1,000 folders), the files spread evenly, one in ten a
/// subtitle file. Made once per size and removed at exit.
class Tree {
public:
    explicit Tree(int files) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistagon-bench-XXXXXX").string();
        // `mkdtemp` rewrites the X's of `pattern` in place, so `root_` may only be taken from it
        // afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root_ = pattern;
        for (int index = 0; index < files; ++index) {
            // Index 12345 gives folder 345, so show 34, season 6, and episode 12345 / 1000 + 1 =
            // 13: "Show 34/Season 6/Show 34 S6E13.mkv".
            const int folder = index % 1000;
            const auto season =
                root_ / ("Show " + std::to_string(folder / 10)) / ("Season " + std::to_string(folder % 10 + 1));
            // The first 1,000 indexes visit each folder once, so later files find theirs already
            // there.
            if (index < 1000)
                std::filesystem::create_directories(season);
            // The subtitle test and the season both follow the index's last digit, so the .srt
            // files all land in the "Season 10" folders.
            const auto episode = "Show " + std::to_string(folder / 10) + " S" + std::to_string(folder % 10 + 1) + "E"
                                 + std::to_string(index / 1000 + 1) + (index % 10 == 9 ? ".srt" : ".mkv");
            std::ofstream(season / episode).put('x');
        }
    }
    ~Tree() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

const Tree& tree(int files) {
    // Holding each tree by pointer means a `Tree` is never copied; a copy's destructor would
    // delete the folder under the original.
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& made = trees[files];
    if (!made)
        made = std::make_unique<Tree>(files);
    return *made;
}

void run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // These pointers borrow from `arguments`, which outlives the spawn.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discarding standard output keeps the cost of showing or storing the listing out of the
    // timing.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(child, &status, 0);
}

void libraryScan(benchmark::State& state) {
    vistagon::text::pinCollationLocale("en_US");
    const auto& library = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto groups = LibraryGroup::scan({library.root()});
        // Keeps the unused result from being optimised away. The groups are also destroyed within
        // the iteration, so freeing them is part of the time.
        benchmark::DoNotOptimize(groups);
    }
    // Subtitles count as items too: 20 iterations over 10,000 files report 200,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(libraryScan)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The walk alone, without the Finder-order sort of the group: the library's (locations only) and the media
// server's (sizes and subtitles too, one stat per video).
void catalogueWalk(benchmark::State& state) {
    const auto& library = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto files = vistagon::MovieCatalog::collectMovieFiles(library.root());
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(catalogueWalk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void catalogueWalkWithSizes(benchmark::State& state) {
    const auto& library = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto movies = vistagon::MovieCatalog::collectMovies(library.root());
        benchmark::DoNotOptimize(movies);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(catalogueWalkWithSizes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void findBaseline(benchmark::State& state) {
    const auto& library = tree(static_cast<int>(state.range(0)));
    for (auto _ : state)
        run({"find", "-L", library.root().string(), "-type", "f"});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The work happens in a child process, which this process's CPU time leaves out, so wall time is
// used.
BENCHMARK(findBaseline)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void fdBaseline(benchmark::State& state) {
    if (::access("/usr/bin/fdfind", X_OK) != 0) {
        state.SkipWithError("fdfind is not installed");
        return;
    }
    const auto& library = tree(static_cast<int>(state.range(0)));
    // `-u` lifts fd's ignore rules and hidden-file filter, so it walks everything as `find` does;
    // "." is a pattern matching any name.
    for (auto _ : state)
        run({"fdfind", "-L", "-u", "-t", "f", ".", library.root().string()});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(fdBaseline)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The groups of a 50,000-file library and a file near its end, spelled through "." and "..".
struct Lookup {
    std::vector<LibraryGroup> groups;
    std::filesystem::path respelled;
};

const Lookup& lookup() {
    // Built on the first call only, so both lookup benchmarks reuse one scan.
    static const Lookup made = [] {
        vistagon::text::pinCollationLocale("en_US");
        const auto& library = tree(50'000);
        Lookup result{LibraryGroup::scan({library.root()}), {}};
        // The last file but one still has a file after it; this needs a first group with at least
        // two files.
        const auto& last = result.groups[0].files()[result.groups[0].files().size() - 2];
        // "/a/Season 2/x.mkv" becomes "/a/Season 2/./../Season 2/x.mkv": the same file, but plain
        // text comparison would not match it.
        result.respelled = last.parent_path() / "." / ".." / last.parent_path().filename() / last.filename();
        return result;
    }();
    return made;
}

void neighboursOfRespelledPath(benchmark::State& state) {
    const auto& library = lookup();
    for (auto _ : state) {
        // An empty result is reported as an error, so a failed match cannot pass for a fast
        // lookup.
        auto around = LibraryGroup::neighbours(library.respelled, library.groups);
        if (!around)
            state.SkipWithError("the file was not found");
        benchmark::DoNotOptimize(around);
    }
}
BENCHMARK(neighboursOfRespelledPath)->Unit(benchmark::kMicrosecond);

void nextEpisodeOfRespelledPath(benchmark::State& state) {
    const auto& library = lookup();
    for (auto _ : state) {
        auto next = LibraryGroup::nextEpisode(library.respelled, library.groups);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(nextEpisodeOfRespelledPath)->Unit(benchmark::kMicrosecond);

}  // namespace
