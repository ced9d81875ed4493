#include "Platform/ChildProcessLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include <boost/process/v2/posix/default_launcher.hpp>
#include <fmt/format.h>

namespace vistagon::detail {

namespace bp = boost::process::v2;

namespace {

// Everything between fork and exec in a threaded process: only async-signal-safe calls there.
struct ChildSetup {
    ChildDescriptors descriptors;
    const char* const* environment = nullptr;
    const char* folder = nullptr;

    boost::system::error_code on_setup(bp::posix::default_launcher& launcher, const std::filesystem::path&,
                                       const char* const*) const {
        if (environment)
            launcher.env = environment;
        return {};
    }

    boost::system::error_code on_exec_setup(bp::posix::default_launcher& launcher, const std::filesystem::path&,
                                            const char* const*) const {
        // The sources are all above 2 (see launchChild), so no dup2 overwrites a later source.
        const int sources[3] = {descriptors.input, descriptors.output, descriptors.error};
        for (int target = 0; target < 3; ++target)
            if (::dup2(sources[target], target) == -1)
                return {errno, boost::system::system_category()};
        // Its own group, so ending the child reaches what it started (a shell's commands).
        ::setpgid(0, 0);
        // The parent ignores SIGPIPE and ignored signals survive exec; programs expect the default.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (folder && ::chdir(folder) == -1)
            return {errno, boost::system::system_category()};
        closeInherited(launcher.fd_whitelist);
        return {};
    }

    void on_exec_error(bp::posix::default_launcher&, const std::filesystem::path&, const char* const*,
                       const boost::system::error_code&) const {
        // Boost would call exit(), running the parent's atexit handlers and flushing its buffers in the child.
        ::_exit(127);
    }

    // Boost 1.81's own close_range loop skips the gaps below its error pipe, so a child would inherit the pipes of
    // children started at the same time on other threads and they would never see end of file.
    static void closeInherited(std::vector<int>& keep) {
        std::sort(keep.begin(), keep.end());
        unsigned int from = 3;
        for (const int fd : keep) {
            if (fd < 3 || static_cast<unsigned int>(fd) < from)
                continue;
            if (static_cast<unsigned int>(fd) > from)
                ::close_range(from, static_cast<unsigned int>(fd) - 1, 0);
            from = static_cast<unsigned int>(fd) + 1;
        }
        ::close_range(from, UINT_MAX, 0);
    }
};

std::string quoted(const std::filesystem::path& path) { return "“" + path.string() + "”"; }

void checkStartable(const std::filesystem::path& executable, const ChildProcessOptions& options) {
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

bp::process launchChild(const asio::any_io_executor& executor, const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments, const ChildProcessOptions& options,
                        const ChildDescriptors& descriptors) {
    checkStartable(executable, options);

    std::vector<std::string> environmentLines;
    std::vector<const char*> environment;
    if (options.environment) {
        for (const auto& [name, value] : *options.environment)
            environmentLines.push_back(name + "=" + value);
        for (const auto& line : environmentLines)
            environment.push_back(line.c_str());
        environment.push_back(nullptr);
    }
    const std::string folder = options.workingFolder ? options.workingFolder->string() : std::string();
    ChildSetup setup{descriptors, options.environment ? environment.data() : nullptr,
                     options.workingFolder ? folder.c_str() : nullptr};

    // Boost's launcher calls the context's fork hooks in the child, and the epoll reactor's hook takes a lock that
    // another thread running the context may have held at the fork: the child would hang before exec. So the fork
    // goes through a context of its own that nothing runs, one launch at a time, and the real executor takes the
    // child afterwards.
    static std::mutex launching;
    static asio::io_context forkContext;
    bp::posix::default_launcher launcher;
    boost::system::error_code error;
    int pid = -1;
    {
        const std::lock_guard lock(launching);
        auto launched = launcher(forkContext.get_executor(), error, executable, arguments, setup);
        if (!error) {
            pid = launched.id();
            launched.detach();
        }
    }
    if (error) {
        // Boost 1.81 does not reap a child whose exec failed.
        if (launcher.pid > 0)
            ::waitpid(launcher.pid, nullptr, 0);
        throw ChildProcessError(fmt::format("The program {} could not be started.", quoted(executable)));
    }
    return bp::process(executor, pid);
}

}  // namespace vistagon::detail
