#include "tests/support/PrivatePulseAudio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vistagon::test {

namespace {

std::filesystem::path makePrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistagon-pulse-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no private folder for the sound server");
    return pattern;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& output) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged)
        texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("could not start " + argv[0]);
}

BackgroundProgram::~BackgroundProgram() { end(); }

bool BackgroundProgram::running() {
    if (pid_ < 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void BackgroundProgram::end() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

PrivatePulseAudio::PrivatePulseAudio() : folder_(makePrivateFolder()) {
    for (const char* sub : {"runtime", "xdg", "config", "home", "state"})
        std::filesystem::create_directories(folder_ / sub);
    std::filesystem::permissions(folder_ / "xdg", std::filesystem::perms::owner_all);
    start();
}

PrivatePulseAudio::~PrivatePulseAudio() {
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

std::string PrivatePulseAudio::server() const { return "unix:" + (folder_ / "native").string(); }

void PrivatePulseAudio::start() {
    daemon_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"pulseaudio", "--system=false", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                     (folder_ / "native").string(),
                                 "--load=module-null-sink sink_name=first rate=48000",
                                 "--load=module-null-sink sink_name=second rate=48000"},
        environment(), folder_ / "server.log");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limit) {
        if (pactl({"set-default-sink", "first"}).exitStatus == 0)
            return;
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
    return std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"parec", "--server=" + server(), "--device=" + sink + ".monitor",
                                 "--format=s16le", "--rate=48000", "--channels=2", "--raw", "--latency-msec=20",
                                 file.string()},
        environment(), folder_ / "parec.log");
}

std::vector<std::int64_t> soundOnsets(const std::string& raw, std::int64_t quietFrames) {
    std::vector<std::int64_t> onsets;
    const auto frames = static_cast<std::int64_t>(raw.size() / 4);
    std::int64_t quiet = quietFrames;  // the recording's start counts as silence
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data() + frame * 4);
        const auto left = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
        if (std::abs(left) > 8000) {
            if (quiet >= quietFrames)
                onsets.push_back(frame);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

}  // namespace vistagon::test
