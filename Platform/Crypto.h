#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Hashing, secure random bytes and base64, on OpenSSL 3. Bytes travel in std::string / std::string_view.
namespace vistagon::crypto {

using SHA256Digest = std::array<std::uint8_t, 32>;

/// SHA-256 over data given in pieces.
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(SHA256Hasher&&) noexcept;
    SHA256Hasher& operator=(SHA256Hasher&&) noexcept;

    void update(std::string_view bytes);
    /// The digest of everything given so far; the hasher then starts afresh.
    SHA256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

SHA256Digest sha256(std::string_view bytes);
/// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
/// The digest of a file's contents, read in pieces; throws `UserError` when the file cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& file);

/// Lower-case hexadecimal digits, two per byte.
std::string hexString(std::span<const std::uint8_t> bytes);

/// Bytes from the operating system's cryptographically secure generator.
std::string randomBytes(std::size_t count);
void fillRandom(std::span<std::uint8_t> bytes);

/// Standard base64 (RFC 4648 alphabet with "+" and "/") with "=" padding and no line breaks.
std::string base64Encoded(std::string_view bytes);
/// Decodes canonical standard base64 only: length a multiple of 4, padding exactly where needed, no blanks or
/// line breaks, no URL alphabet, unused bits zero. Absent for anything else.
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace vistagon::crypto
