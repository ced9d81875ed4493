#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Platform/Clock.h"

namespace vistagon::remote {

/// An open pairing window: its one-time code, when it opened and the wrong codes tried so far.
struct RemotePairingWindow {
    static constexpr auto lifetime = std::chrono::seconds(300);
    static constexpr int maximumFailures = 5;

    std::string code;
    Clock::Instant opened;
    int failures = 0;

    /// Open: younger than five minutes and fewer than five wrong codes.
    bool isOpen(Clock::Instant now) const { return now - opened < lifetime && failures < maximumFailures; }
};

/// The answer of the computer's user to a phone that asks to pair.
struct PairingAnswer {
    struct Approved {
        /// The name the user gave the phone; none keeps the phone's own name.
        std::optional<std::string> name;
        bool operator==(const Approved&) const = default;
    };
    struct Declined {
        bool operator==(const Declined&) const = default;
    };
    std::variant<Approved, Declined> value;

    static PairingAnswer approved(std::optional<std::string> name = std::nullopt) {
        return {Approved{std::move(name)}};
    }
    static PairingAnswer declined() { return {Declined{}}; }
    bool isApproved() const { return std::holds_alternative<Approved>(value); }
    bool operator==(const PairingAnswer&) const = default;
};

}  // namespace vistagon::remote
