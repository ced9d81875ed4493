/*
 * Starts a program in its own process group with its output sent to files, then follows it by
 * process id. Asking whether it runs is also what reaps it and stores its wait status, so waiting,
 * ending and destruction all go through that check. Signals go to the id for the program alone, or
 * to the negated id for its group.
 */
#include "tests/support/BackgroundProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vistagon::test {

namespace {

// Reads what has been written so far, so it works while the program runs; a file that cannot be
// opened gives an empty string.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFolder,
                                     const std::map<std::string, std::string>& environment)
    : outputFolder_(outputFolder) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Assigning into the map replaces an inherited value, so the program does not see the same
    // name twice.
    for (const auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : variables)
        environmentTexts.push_back(name + "=" + value);
    // Pointers are taken once the list of texts is complete: growing it later could move the
    // strings and leave these dangling.
    std::vector<char*> environmentPointers;
    for (auto& text : environmentTexts)
        environmentPointers.push_back(text.data());
    environmentPointers.push_back(nullptr);

    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    const auto out = (outputFolder / "stdout").string();
    const auto err = (outputFolder / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A group of its own, so that ending the program also ends what it started (the fake logind's bus).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what lets kill(-pid_)
    // reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        ::posix_spawnp(&pid_, arguments[0], &actions, &attributes, arguments.data(), environmentPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno. A throw here also means the
    // destructor does not run.
    if (spawned != 0)
        throw std::runtime_error("could not start " + argv.front() + ": " + std::strerror(spawned));
}

// The group is killed even if the program itself has ended, since its children may live on; the
// wait then reaps the program.
BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0)
        ::kill(-pid_, SIGKILL);  // also what it left behind
    if (running())
        waitForExit();
}

void BackgroundProgram::signal(int number) const { ::kill(pid_, number); }

void BackgroundProgram::signalGroup(int number) const { ::kill(-pid_, number); }

bool BackgroundProgram::running() {
    // A reaped child cannot be waited for again: waitpid would fail and the program would look as
    // if it still ran, so the stored status answers first.
    if (status_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

// SIGTERM goes to the program alone, giving it the chance to stop its own children. If it exits in
// time, what it left running stays until the destructor.
void BackgroundProgram::end() {
    if (!running())
        return;
    signal(SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
        signalGroup(SIGKILL);
        waitForExit();
    }
}

std::optional<int> BackgroundProgram::waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // running() comes first in the condition, so even a limit of zero checks once for an exit.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
}

std::string BackgroundProgram::standardOutput() const { return contentsOf(outputFolder_ / "stdout"); }
std::string BackgroundProgram::standardError() const { return contentsOf(outputFolder_ / "stderr"); }

}  // namespace vistagon::test
