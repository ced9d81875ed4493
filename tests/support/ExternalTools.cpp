/*
 * Makes media fixtures with ffmpeg and a DVD folder with dvdauthor, which builds on one of those
 * fixtures. A finished fixture is remembered by name within the process and, when a cache folder
 * is set, kept there for other processes, each of which works on its own copy.
 */
#include "tests/support/ExternalTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Crypto.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

namespace fs = std::filesystem;

namespace {

/// CTest starts one process per test, so fixtures are kept for the whole run in the folder CTest names; every process
/// copies them out, so a test that changes its fixture cannot change another's.
std::optional<fs::path> sharedCache() {
    const char* folder = std::getenv("VISTAGON_FIXTURE_CACHE");
    // Unset and empty both mean no cache; fixtures are then made straight in this process's
    // folder.
    if (folder == nullptr || *folder == '\0')
        return std::nullopt;
    return fs::path(folder);
}

std::string cacheKey(const std::string& name, const std::vector<std::string>& arguments) {
    std::string text = name;
    for (const auto& argument : arguments) {
        // An argument cannot contain a null byte, so it separates them clearly: "ab", "c" and "a",
        // "bc" get different keys.
        text.push_back('\0');
        text += argument;
    }
    return crypto::sha256Hex(text) + "-" + name;
}

int makeWithFFmpeg(const std::vector<std::string>& arguments, const fs::path& output, std::string& error) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(output.string());
    const auto result = runCommand(argv);
    error = result.standardError;
    return result.exitStatus;
}

}  // namespace

std::filesystem::path fixtureFolder() {
    static std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    return folder->path();
}

std::filesystem::path ffmpegFixture(const std::string& name, const std::vector<std::string>& arguments) {
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path> made;
    // Held while ffmpeg runs, so a second thread asking for the same fixture waits for it instead
    // of making it again.
    std::lock_guard lock(mutex);
    // Looked up by name alone: the same name with other arguments returns the first file, so
    // different content needs a different name.
    if (const auto found = made.find(name); found != made.end())
        return found->second;
    const auto output = fixtureFolder() / name;
    std::string error;
    int status = 0;
    if (const auto cache = sharedCache()) {
        std::error_code ignored;
        fs::create_directories(*cache, ignored);
        const auto cached = *cache / cacheKey(name, arguments);
        if (!fs::exists(cached)) {
            // Made beside the cache entry under a name of this process, then renamed: a concurrent maker of the
            // same fixture just replaces it with equal bytes.
            const auto partial = *cache / (".partial-" + std::to_string(::getpid()) + "-" + name);
            // The partial name ends in the fixture's name because ffmpeg picks the container
            // format by the extension.
            status = makeWithFFmpeg(arguments, partial, error);
            if (status == 0)
                fs::rename(partial, cached);
            else
                fs::remove(partial, ignored);
        }
        // Status is still 0 when the entry was already cached, so a hit is copied too.
        if (status == 0)
            fs::copy_file(cached, output, fs::copy_options::overwrite_existing);
    } else {
        status = makeWithFFmpeg(arguments, output, error);
    }
    // EXPECT, not ASSERT, which cannot be used in a function that returns a value. The path is
    // remembered even after a failure, so later calls do not try again.
    EXPECT_EQ(status, 0) << "ffmpeg could not make the fixture " << name << ": " << error;
    made.emplace(name, output);
    return output;
}

void authorDisc(const std::filesystem::path& disc) {
    const auto clip =
        ffmpegFixture("dvd-clip.mpg", {"-f", "lavfi", "-i", "testsrc=duration=1:size=720x576:rate=25", "-f", "lavfi",
                                       "-i", "sine=duration=1:sample_rate=48000", "-target", "pal-dvd"});
    std::filesystem::create_directories(disc.parent_path());
    // runCommand passes on this process's environment, which is where dvdauthor looks for the
    // video format.
    ScopedEnvironment format("VIDEO_FORMAT", std::string("PAL"));
    // The order matters: the first run writes the titles, the second (-T) the disc's table of
    // contents over them. A failed step returns at once.
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"dvdauthor", "-o", disc.string(), "-t", clip.string()}, {"dvdauthor", "-o", disc.string(), "-T"}}) {
        const auto authored = runCommand(step);
        ASSERT_EQ(authored.exitStatus, 0) << authored.standardError;
    }
}

}  // namespace vistagon::test
