#include "Platform/detail/ChildProcessLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <spawn.h>

#include <fmt/format.h>

namespace vistagon::detail {

namespace {

std::string quoted(const std::filesystem::path& path) { return "“" + path.string() + "”"; }

// Looked at only once a start has failed: the media server starts FFmpeg per request, and a start that works needs
// no look at the disk.
void explainFailure(const std::filesystem::path& executable, const ChildProcessOptions& options) {
    std::error_code error;
    const auto status = std::filesystem::status(executable, error);
    if (!std::filesystem::exists(status))
        throw ChildProcessError(fmt::format("The program {} could not be found.", quoted(executable)));
    if (!std::filesystem::is_regular_file(status) || ::access(executable.c_str(), X_OK) != 0)
        throw ChildProcessError(fmt::format("The file {} is not a program that can be run.", quoted(executable)));
    if (options.workingFolder && !std::filesystem::is_directory(*options.workingFolder, error))
        throw ChildProcessError(
            fmt::format("The folder {} to run a program in could not be found.", quoted(*options.workingFolder)));
}

}  // namespace

pid_t launchChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                  const ChildProcessOptions& options, const ChildDescriptors& descriptors) {
    std::vector<std::string> environmentLines;
    std::vector<const char*> environment;
    if (options.environment) {
        for (const auto& [name, value] : *options.environment)
            environmentLines.push_back(name + "=" + value);
        for (const auto& line : environmentLines)
            environment.push_back(line.c_str());
        environment.push_back(nullptr);
    }
    std::vector<std::string> argumentLines;
    argumentLines.push_back(executable.string());
    argumentLines.insert(argumentLines.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& line : argumentLines)
        argv.push_back(line.data());
    argv.push_back(nullptr);

    // posix_spawn, not fork: glibc starts the child on its own stack and runs nothing of ours (no allocation, no
    // lock another thread may have held) before exec, which a forked child of this threaded process cannot promise.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The sources are all above 2 (see ChildProcess), so no dup2 overwrites a later source.
    const int sources[3] = {descriptors.input, descriptors.output, descriptors.error};
    for (int target = 0; target < 3; ++target)
        ::posix_spawn_file_actions_adddup2(&actions, sources[target], target);
    if (options.workingFolder)
        ::posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder->c_str());
    // Only the three standard descriptors: pipes of children started at the same time elsewhere stay out.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own group, so ending the child reaches what it started (a shell's commands). The parent ignores SIGPIPE
    // and ignored signals survive exec; programs expect the default and an empty mask.
    sigset_t defaults;
    sigset_t none;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(),
                                      options.environment ? const_cast<char* const*>(environment.data()) : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        explainFailure(executable, options);
        throw ChildProcessError(fmt::format("The program {} could not be started.", quoted(executable)));
    }
    return pid;
}

}  // namespace vistagon::detail
