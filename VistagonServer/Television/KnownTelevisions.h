#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Defaults;

/// Every TV ever seen, so that one that is off or out of reach can still be chosen, named or forgotten. Stored as
/// the bytes of a compact JSON array of records under "knownTelevisions". The operations take no lock of their own
/// (the application changes the list from its main executor); the host registration they end with takes the
/// host table's.
class KnownTelevisions {
public:
    KnownTelevisions() = delete;

    static constexpr std::string_view defaultsKey = "knownTelevisions";

    /// One remembered TV; its fields are the keys of its JSON object, absent optionals left out.
    struct Record {
        std::string key;
        std::string deviceName;
        std::optional<std::string> iconURL;
        std::string controlURL;
        std::string service;
        std::optional<std::string> renderingControlURL;
        std::string renderingService;
        std::optional<std::string> udn;
        std::optional<std::string> model;
        std::optional<std::string> castID;
        std::optional<std::string> castService;

        bool operator==(const Record&) const = default;

        static Record of(const Television& television);
        /// The TV it stands for; none for a Cast record without a service name to reach it by.
        std::optional<Television> television() const;
    };

    /// The remembered TVs in stored order, with custom names applied and their hosts registered.
    static std::vector<Television> televisions(Defaults& defaults);

    /// Stores the discovered TVs (a record with the same key is replaced in place, others are appended) and
    /// returns them as given, followed by the remembered ones not discovered (names applied; one whose control
    /// URL a discovered TV has is left out). Registers the hosts of both, the discovered ones last.
    static std::vector<Television> merge(const std::vector<Television>& discovered, Defaults& defaults);

    /// Removes the records under the TV's identity key.
    static void forget(const Television& television, Defaults& defaults);

    /// The stored records that can be read; a record that cannot is skipped.
    static std::vector<Record> records(Defaults& defaults);
};

}  // namespace vistagon
