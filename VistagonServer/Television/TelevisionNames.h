#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Defaults;

/// The names users gave their TVs: the dictionary "televisionNames" of the defaults, from identity key to name.
/// Nothing here takes a lock of its own or throws, except `setName` when the defaults cannot be written.
class TelevisionNames {
public:
    TelevisionNames() = delete;

    static constexpr std::string_view defaultsKey = "televisionNames";

    /// The stored names. An entry whose value is not text is skipped (and kept aside by the next `setName`).
    static std::map<std::string, std::string> names(Defaults& defaults);

    /// The same TVs in the same order, each with the stored name under its key as its custom name (or none).
    static std::vector<Television> apply(std::vector<Television> televisions, Defaults& defaults);

    /// Stores `name` trimmed of blanks and line breaks for the TV; an absent or empty name, or one equal to the
    /// device's own name, removes the entry. Returns the TV with the names applied. Throws the defaults'
    /// `UserError` when the setting cannot be written.
    static Television setName(const std::optional<std::string>& name, const Television& television, Defaults& defaults);
};

}  // namespace vistagon
