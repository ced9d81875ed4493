#include "PowerHelper/CallerCheck.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; the C library's headers may be older than the kernel
#endif

namespace vistagon {

namespace {

std::optional<ExecutableIdentity> identityOfFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return ExecutableIdentity{status.st_dev, status.st_ino};
}

// A pidfd turns readable once its process has ended; an unusable one counts as ended.
bool hasEnded(const FileDescriptor& process) {
    pollfd entry{process.get(), POLLIN, 0};
    return !process || ::poll(&entry, 1, 0) != 0;
}

// The process that connected: the kernel's own pidfd of it where it gives one, so the number cannot have passed to
// another process meanwhile; else the number, opened now.
FileDescriptor connectingProcess(int socket, pid_t pid) {
    int process = -1;
    socklen_t length = sizeof process;
    if (socket >= 0 && ::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &process, &length) == 0 && process >= 0)
        return FileDescriptor(process);
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

std::string runsInstead(pid_t pid, const std::filesystem::path& allowed) {
    const auto executable = CallerCheck::executableOf(pid);
    return fmt::format("Process {} runs {}, not {}.", pid, executable ? executable->string() : "an unreadable file",
                       allowed.string());
}

}  // namespace

std::optional<SocketPeer> socketPeer(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    return SocketPeer{credentials.pid, credentials.uid, credentials.gid};
}

CallerCheck::CallerCheck(std::filesystem::path allowedExecutable, SessionLookup hasActiveLocalSession)
    : hasActiveLocalSession_(std::move(hasActiveLocalSession)) {
    // The kernel names executables by their resolved path; so must we.
    std::error_code error;
    allowedExecutable_ = std::filesystem::weakly_canonical(allowedExecutable, error);
    if (error)
        allowedExecutable_ = std::move(allowedExecutable);
}

std::optional<std::filesystem::path> CallerCheck::executableOf(pid_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
    if (error)
        return std::nullopt;
    return target;
}

std::optional<ExecutableIdentity> CallerCheck::executableIdentityOf(pid_t pid) {
    return identityOfFile(fmt::format("/proc/{}/exe", pid));
}

std::variant<CallerCheck::Caller, std::string> CallerCheck::admit(int socket, const SocketPeer& peer) const {
    return admitProcess(connectingProcess(socket, peer.pid), peer);
}

std::optional<std::string> CallerCheck::refusal(const SocketPeer& peer) const {
    auto admitted = admitProcess(FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0))), peer);
    if (auto* why = std::get_if<std::string>(&admitted))
        return std::move(*why);
    return std::nullopt;
}

std::variant<CallerCheck::Caller, std::string> CallerCheck::admitProcess(FileDescriptor process,
                                                                         const SocketPeer& peer) const {
    // The executable first: it costs no call to logind, so a flood of strangers never reaches it. It is read before
    // the pidfd is asked, so a process still running afterwards is the one whose file was read.
    const auto executable = executableIdentityOf(peer.pid);
    if (!executable || hasEnded(process))
        return fmt::format("The executable of process {} cannot be read.", peer.pid);
    // A replaced file is another inode, and so fails here too: the running code is not the installed program.
    if (executable != identityOfFile(allowedExecutable_.string()))
        return runsInstead(peer.pid, allowedExecutable_);
    const auto session = hasActiveLocalSession_(peer.uid);
    if (!session.value)
        return fmt::format("The sessions of user {} cannot be read from logind: {}.", peer.uid, session.failure);
    if (!*session.value)
        return fmt::format("User {} has no active local session.", peer.uid);
    return Caller(peer, std::move(process), *executable, allowedExecutable_);
}

CallerCheck::Caller::Caller(SocketPeer peer, FileDescriptor process, ExecutableIdentity executable,
                            std::filesystem::path name)
    : peer_(peer), process_(std::move(process)), executable_(executable), name_(std::move(name)) {}

std::optional<std::string> CallerCheck::Caller::change(const SocketPeer& sender) const {
    // A child that kept the connection, or whoever it was handed to, is not the process that was checked.
    if (sender.pid != peer_.pid)
        return fmt::format("Process {} wrote on the connection of process {}.", sender.pid, peer_.pid);
    if (sender.uid != peer_.uid)
        return fmt::format("Process {} writes as user {} now, not as user {}.", sender.pid, sender.uid, peer_.uid);
    const auto executable = executableIdentityOf(peer_.pid);
    if (!executable || hasEnded(process_))
        return fmt::format("Process {} has ended.", peer_.pid);
    if (*executable != executable_)
        return runsInstead(peer_.pid, name_);
    return std::nullopt;
}

}  // namespace vistagon
