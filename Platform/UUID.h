#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// A 128-bit universally unique identifier (RFC 4122), written in the upper-case textual form
/// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    /// The nil UUID, all zeros.
    UUID() = default;
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    /// A new random (version 4, variant 1) UUID from the secure random generator.
    static UUID random();
    /// Reads the textual form: 8-4-4-4-12 hexadecimal digits with hyphens, either case, nothing around it
    /// (no braces, no "urn:uuid:"). Absent for anything else.
    static std::optional<UUID> parse(std::string_view text);

    /// The textual form, upper case.
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;
    std::strong_ordering operator<=>(const UUID&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace vistagon

template <>
struct std::hash<vistagon::UUID> {
    std::size_t operator()(const vistagon::UUID& uuid) const noexcept;
};
