/*
 * Runs a program to its end and collects both outputs through pipes. The pipes are drained before
 * the wait, because a child blocked on a full pipe would never exit.
 */
#include "tests/support/Commands.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vistagon::test {
namespace {

// Polls both pipes together: reading one to its end first could hang while the child is stuck
// writing to the other. Closes both ends it is given.
void readAll(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(fds[index].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[index].fd = -1;
                --open;
            } else {
                (index == 0 ? out : err).append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    if (argv.empty())
        return result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile, which would delay
    // end of file; the copies made by dup2 stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now, so after a failed spawn this ends at once.
    readAll(outPipe[0], errPipe[0], result.standardOutput, result.standardError);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by a signal gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakMemoryKiB = usage.ru_maxrss;
    return result;
}

bool haveProgram(const std::string& program) {
    // The name is passed as $0, so the shell does not parse it as code.
    return runCommand({"sh", "-c", "command -v \"$0\" >/dev/null", program}).exitStatus == 0;
}

}  // namespace vistagon::test
