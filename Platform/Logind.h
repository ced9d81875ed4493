#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistagon {

/// Calls on systemd-logind's manager over the system bus (the one `DBUS_SYSTEM_BUS_ADDRESS` names, when set). Each
/// call opens a connection of its own, waits at most 5 s for logind and never throws. Safe to use from any thread.
class Logind {
public:
    Logind() = delete;

    /// The value of one call, or why there is none.
    template <typename T>
    struct Answer {
        std::optional<T> value;
        std::string failure;
    };

    /// One entry of ListInhibitors.
    struct Inhibitor {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        std::uint32_t uid = 0;
        std::uint32_t pid = 0;
        bool operator==(const Inhibitor&) const = default;
    };

    /// Inhibit(what, who, why, mode): a descriptor the caller then owns (the lock lasts while it is open).
    static Answer<int> inhibit(const std::string& what, const std::string& who, const std::string& why,
                               const std::string& mode);
    /// The locks logind knows of, from every program.
    static Answer<std::vector<Inhibitor>> listInhibitors();
    /// The "LidClosed" property.
    static Answer<bool> lidClosed();
    /// The "HandleLidSwitch" property ("suspend", "ignore", …).
    static Answer<std::string> handleLidSwitch();
    /// Suspend(false): puts the machine to sleep now; true once logind accepted.
    static Answer<bool> suspend();
    /// Whether `uid` has a session that is active and not remote (someone at this machine's seat).
    static Answer<bool> hasActiveLocalSession(uid_t uid);
};

}  // namespace vistagon
