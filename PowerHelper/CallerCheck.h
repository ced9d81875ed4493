#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Platform/FileDescriptor.h"
#include "Platform/Logind.h"

namespace vistagon {

/// The credentials of a process at the other end of a Unix socket, as the kernel recorded them: the one that connected
/// (SO_PEERCRED), or the one that wrote a message (SCM_CREDENTIALS).
struct SocketPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// The peer of a connected Unix socket; nothing when the kernel does not say.
std::optional<SocketPeer> socketPeer(int descriptor);

/// Which file a process runs: the device and inode of /proc/PID/exe, so a file replaced at the same path is another.
struct ExecutableIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const ExecutableIdentity&) const = default;
};

/// Who may talk to the helper: a program whose executable is the installed Vistagon, run by a user who sits at this
/// machine (the uid owns an active, local logind session). Stands in for a code-signing requirement.
class CallerCheck {
public:
    using SessionLookup = std::function<Logind::Answer<bool>(uid_t)>;

    explicit CallerCheck(std::filesystem::path allowedExecutable,
                         SessionLookup hasActiveLocalSession = Logind::hasActiveLocalSession);

    /// A caller that passed when its connection was taken: the process, held by a pidfd so that a reused process
    /// number is never taken for it, and the executable file it ran then.
    class Caller {
    public:
        /// Nothing while `sender` (whoever wrote what was read) is this same process of the same user, still
        /// running the same executable file; otherwise why not, as a sentence for the log.
        std::optional<std::string> change(const SocketPeer& sender) const;

        const SocketPeer& peer() const { return peer_; }

    private:
        friend class CallerCheck;
        Caller(SocketPeer peer, FileDescriptor process, ExecutableIdentity executable, std::filesystem::path name);

        SocketPeer peer_;
        FileDescriptor process_;
        ExecutableIdentity executable_;
        std::filesystem::path name_;  // the allowed executable, for the log
    };

    /// The caller when the peer of `socket` (as `socketPeer` read it) may call; otherwise why not, as a sentence for
    /// the log. The kernel's pidfd of the connecting process is taken from the socket where it gives one.
    std::variant<Caller, std::string> admit(int socket, const SocketPeer& peer) const;

    /// Nothing when the process may call; otherwise why not. The check of `admit`, for a process named by number.
    std::optional<std::string> refusal(const SocketPeer& peer) const;

    /// The process's executable as the kernel names it (/proc/PID/exe); nothing when it cannot be read.
    static std::optional<std::filesystem::path> executableOf(pid_t pid);
    /// The identity of the file the process runs; nothing when it cannot be read.
    static std::optional<ExecutableIdentity> executableIdentityOf(pid_t pid);

private:
    std::variant<Caller, std::string> admitProcess(FileDescriptor process, const SocketPeer& peer) const;

    std::filesystem::path allowedExecutable_;
    SessionLookup hasActiveLocalSession_;
};

}  // namespace vistagon
