#pragma once

#include <cstddef>
#include <string_view>

namespace vistagon::crypto {

inline constexpr std::size_t ed25519PublicKeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

/// Whether `signature` (64 raw bytes) is a valid Ed25519 signature of exactly `message` by `publicKey` (32 raw
/// bytes). False for keys or signatures of any other length.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace vistagon::crypto
