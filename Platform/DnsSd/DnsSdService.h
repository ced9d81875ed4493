#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserError.h"

// The values DNS-SD (Bonjour) browsing and advertising speak in, shared by the Avahi backend and the in-memory one.
namespace vistagon {

/// Browsing or advertising could not be done (no mDNS daemon, a refused registration, a TXT entry too long).
class DnsSdError : public UserError {
public:
    using UserError::UserError;
};

/// A service's TXT record: "key=value" entries in their order. A key without "=" has no value; "key=" has the empty
/// value. Keys compare without regard to ASCII case, and the first entry of a key counts (RFC 6763, 6.4).
class TxtRecord {
public:
    struct Entry {
        std::string key;
        std::optional<std::string> value;
        bool operator==(const Entry&) const = default;
    };

    TxtRecord() = default;
    TxtRecord(std::initializer_list<std::pair<std::string, std::string>> entries);

    /// Appends an entry. Throws `DnsSdError` when the key is empty, holds "=" or a non-printable byte, or when the
    /// entry exceeds the 255 bytes one TXT string holds.
    void add(std::string key, std::optional<std::string> value);

    bool contains(std::string_view key) const;
    /// The value of `key`; nothing when the key is absent or has no value.
    std::optional<std::string> value(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    /// The entries as the TXT strings of the wire ("key=value" or "key").
    std::vector<std::string> strings() const;
    /// Reads TXT strings; a string with an empty key is skipped, as RFC 6763 asks.
    static TxtRecord fromStrings(const std::vector<std::string>& strings);

    bool operator==(const TxtRecord&) const = default;

private:
    std::vector<Entry> entries_;
};

/// One service instance on the network, as browsing names it: what a connection to it resolves.
struct ServiceInstance {
    std::string name;
    /// "_googlecast._tcp", without the domain.
    std::string type;
    /// "local" for the default domain.
    std::string domain = "local";
    /// The network interface it was seen on (if_nametoindex); 0 for any.
    std::uint32_t interfaceIndex = 0;

    bool operator==(const ServiceInstance&) const = default;
};

/// A service instance with where it listens and its TXT record.
struct ResolvedService {
    ServiceInstance instance;
    /// The host's DNS name, "tv.local".
    std::string hostName;
    /// The host's numeric address, "192.168.1.20" or "fe80::1%2", ready to connect to.
    std::string address;
    std::uint16_t port = 0;
    TxtRecord txt;

    bool operator==(const ResolvedService&) const = default;
};

namespace DnsSd {
/// The longest service name DNS-SD carries, in bytes of UTF-8.
inline constexpr std::size_t maximumNameLength = 63;
/// `name` cut to `maximumNameLength` bytes at a character boundary: a long computer name still announces.
std::string fittingServiceName(std::string_view name);
/// Whether two names or keys are the same to DNS: equal but for the case of ASCII letters.
bool sameName(std::string_view a, std::string_view b);
/// The name to try after `name` collided: "Name #2", "Name #3"… as Avahi and Bonjour rename.
std::string alternativeServiceName(std::string_view name);
}  // namespace DnsSd

}  // namespace vistagon
