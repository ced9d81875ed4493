#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

class Defaults;

/// What one TV plays; resolved per TV and passed unchanged to the serving plan.
struct TelevisionCapabilities {
    bool playsDTS = false;  ///< the TV decodes DTS audio
    bool playsUHD = false;  ///< the TV plays 4K, more than 8 bits or HDR without conversion

    bool operator==(const TelevisionCapabilities&) const = default;

    /// What a model code says of a TV; nothing where it says nothing.
    struct Guess {
        std::optional<bool> playsUHD;
        std::optional<bool> playsDTS;
        bool operator==(const Guess&) const = default;
    };

    /// The guess of the model table (Samsung, LG and Sony codes, then "UHD" or "4K" as a word); upper-cases the
    /// text first. Pure.
    static Guess guess(const std::optional<std::string>& model);

    /// One TV's capabilities: the user's override under its identity key ("televisionCapabilities", each of
    /// "playsDTS" and "playsUHD" on its own), else the model's guess, else "televisionsPlayDTS" for DTS and no UHD.
    /// Reads the defaults, never writes them; never throws.
    static TelevisionCapabilities resolve(std::string_view key, const std::optional<std::string>& model,
                                          Defaults& defaults);

    /// Stores both flags as the override of the TV with this identity key, replacing an earlier one. Throws the
    /// defaults' `UserError` when the setting cannot be written.
    static void save(const TelevisionCapabilities& capabilities, std::string_view key, Defaults& defaults);

    /// The capabilities of the TV at a request's address (absent without one), as the floors above the server
    /// know them.
    using Resolver = std::function<TelevisionCapabilities(const std::optional<std::string>& host)>;

    /// A TV nothing more is known of: DTS as the "televisionsPlayDTS" default says (false when unreadable), no UHD.
    static TelevisionCapabilities standard(Defaults& defaults);

    /// What `resolver` says of the TV at `host`; without a resolver a TV nothing is known of (no DTS, no UHD).
    static TelevisionCapabilities of(const Resolver& resolver, const std::optional<std::string>& host);
};

}  // namespace vistagon
