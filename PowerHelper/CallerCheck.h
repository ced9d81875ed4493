#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Logind.h"

namespace vistagon {

/// The credentials of the program at the other end of a Unix socket, as the kernel recorded them (SO_PEERCRED).
struct SocketPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// The peer of a connected Unix socket; nothing when the kernel does not say.
std::optional<SocketPeer> socketPeer(int descriptor);

/// Who may talk to the helper: a program whose executable is the installed Vistagon, run by a user who sits at this
/// machine (the uid owns an active, local logind session). Stands in for a code-signing requirement.
class CallerCheck {
public:
    using SessionLookup = std::function<Logind::Answer<bool>(uid_t)>;

    explicit CallerCheck(std::filesystem::path allowedExecutable,
                         SessionLookup hasActiveLocalSession = Logind::hasActiveLocalSession);

    /// Nothing when the peer may call; otherwise why not, as a sentence for the log.
    std::optional<std::string> refusal(const SocketPeer& peer) const;

    /// The process's executable as the kernel names it (/proc/PID/exe); nothing when it cannot be read.
    static std::optional<std::filesystem::path> executableOf(pid_t pid);

private:
    std::filesystem::path allowedExecutable_;
    SessionLookup hasActiveLocalSession_;
};

}  // namespace vistagon
