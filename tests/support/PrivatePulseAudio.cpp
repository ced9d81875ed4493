/*
 * Runs a PulseAudio daemon out of a temporary folder and finds the sounds in what was recorded
 * from it. The constructor makes the folder and starts the server; the server, pactl and parec
 * share one environment and one socket path, which ties them to this server and not to the user's.
 * The folder outlives stop(), so a later start() serves the same address. The onset search needs
 * no server: it works on the raw bytes of a recording.
 */
#include "tests/support/PrivatePulseAudio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vistagon::test {

namespace {

std::filesystem::path makePrivateFolder() {
    // mkdtemp replaces the six X in place, so this string holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vistagon-pulse-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no private folder for the sound server");
    return pattern;
}

}  // namespace

PrivatePulseAudio::PrivatePulseAudio() : folder_(makePrivateFolder()) {
    for (const char* sub : {"runtime", "xdg", "config", "home", "state"})
        std::filesystem::create_directories(folder_ / sub);
    // A runtime directory is expected to be open to its owner alone, whatever the umask gave it.
    std::filesystem::permissions(folder_ / "xdg", std::filesystem::perms::owner_all);
    start();
}

PrivatePulseAudio::~PrivatePulseAudio() {
    // The server ends before its folder is removed. The error code keeps a failed removal from
    // throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::map<std::string, std::string> PrivatePulseAudio::environment() const {
    return {{"PULSE_RUNTIME_PATH", (folder_ / "runtime").string()},
            {"PULSE_STATE_PATH", (folder_ / "state").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"HOME", (folder_ / "home").string()},
            {"PULSE_SERVER", server()}};
}

std::filesystem::path PrivatePulseAudio::outputFolder(const std::string& name) const {
    std::filesystem::create_directories(folder_ / name);
    return folder_ / name;
}

std::string PrivatePulseAudio::server() const { return "unix:" + (folder_ / "native").string(); }

void PrivatePulseAudio::start() {
    daemon_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"pulseaudio", "--system=false", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket="
                                     + (folder_ / "native").string(),
                                 "--load=module-null-sink sink_name=first rate=48000",
                                 "--load=module-null-sink sink_name=second rate=48000"},
        outputFolder("server"), environment());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limit) {
        // Serves two ends: its first success shows that the server answers, and it makes "first"
        // the default sink.
        if (pactl({"set-default-sink", "first"}).exitStatus == 0)
            return;
        // A server that has ended will not answer any more, so the rest of the 15 s is not waited
        // out.
        if (!daemon_->running())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the private PulseAudio server did not start");
}

void PrivatePulseAudio::stop() {
    if (daemon_)
        daemon_->end();
}

CommandResult PrivatePulseAudio::pactl(const std::vector<std::string>& arguments) const {
    // Going through env gives the variables to this one command and leaves the test process's own
    // environment as it is.
    std::vector<std::string> argv{"env"};
    for (const auto& [name, value] : environment())
        argv.push_back(name + "=" + value);
    argv.push_back("pactl");
    argv.push_back("--server=" + server());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv);
}

std::unique_ptr<BackgroundProgram> PrivatePulseAudio::record(const std::string& sink,
                                                             const std::filesystem::path& file) const {
    // PulseAudio offers what a sink plays as a source with ".monitor" after the sink's name.
    // Format and channel count must stay in step with soundOnsets, which takes four bytes as a
    // frame.
    return std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"parec", "--server=" + server(), "--device=" + sink + ".monitor", "--format=s16le",
                                 "--rate=48000", "--channels=2", "--raw", "--latency-msec=20", file.string()},
        outputFolder("parec"), environment());
}

// With quietFrames 3 and left samples 0, 9000, 0, 0, 9000, 0, 0, 0, 9000 the result is 1 and 8:
// the sound at frame 4 follows only two quiet frames and counts as part of the one before.
std::vector<std::int64_t> soundOnsets(const std::string& raw, std::int64_t quietFrames) {
    std::vector<std::int64_t> onsets;
    // The division drops an incomplete last frame, which a recording still being written may end
    // with.
    const auto frames = static_cast<std::int64_t>(raw.size() / 4);
    std::int64_t quiet = quietFrames;  // the recording's start counts as silence
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data() + frame * 4);
        // Low byte first; the cast brings back the sign, so bytes 0x00 0x80 give -32768. Only the
        // left channel is looked at.
        const auto left = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
        if (std::abs(left) > 8000) {
            if (quiet >= quietFrames)
                onsets.push_back(frame);
            // Each loud frame starts the count again, so the short dips of a wave through zero
            // make no new onset.
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

}  // namespace vistagon::test
