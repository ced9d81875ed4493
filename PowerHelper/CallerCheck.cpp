#include "PowerHelper/CallerCheck.h"

#include <sys/socket.h>

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vistagon {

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

std::optional<std::string> CallerCheck::refusal(const SocketPeer& peer) const {
    // The executable first: it costs no call to logind, so a flood of strangers never reaches it.
    const auto executable = executableOf(peer.pid);
    if (!executable)
        return fmt::format("The executable of process {} cannot be read.", peer.pid);
    // A replaced file reads "… (deleted)" and so fails here too: the running code is not the installed program.
    if (*executable != allowedExecutable_)
        return fmt::format("Process {} runs {}, not {}.", peer.pid, executable->string(), allowedExecutable_.string());
    const auto session = hasActiveLocalSession_(peer.uid);
    if (!session.value)
        return fmt::format("The sessions of user {} cannot be read from logind: {}.", peer.uid, session.failure);
    if (!*session.value)
        return fmt::format("User {} has no active local session.", peer.uid);
    return std::nullopt;
}

}  // namespace vistagon
