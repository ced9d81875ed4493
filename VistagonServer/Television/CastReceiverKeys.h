#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/JsonStoreFile.h"

namespace vistagon {

/// The public key each Cast receiver presented the first time Vistagon connected to it, so that a different device
/// answering in its place later is refused. Receivers use self-signed certificates of their own, so no authority can
/// vouch for them; the first key is trusted and held to. Pins are kept by the receiver's Cast id ("host:port" for
/// one given by address) in one JSON file the application and MCP sessions share. Any thread.
class CastReceiverKeys final {
public:
    /// SHA-256 of the certificate's DER SubjectPublicKeyInfo.
    using Pin = std::array<std::uint8_t, 32>;

    enum class Verdict {
        /// Nothing was remembered: the pin is remembered now.
        firstUse,
        matches,
        /// A different key than the remembered one: refuse the connection.
        changed,
    };

    explicit CastReceiverKeys(std::filesystem::path file);
    CastReceiverKeys(const CastReceiverKeys&) = delete;
    CastReceiverKeys& operator=(const CastReceiverKeys&) = delete;

    /// Where the user's store lives: "Vistagon/CastReceiverKeys.json" in the data folder.
    static std::filesystem::path standardFile();

    /// Compares `pin` with the one remembered for `key`, remembering it when there is none. A pin that cannot be
    /// written is remembered for this process only (and logged).
    Verdict check(const std::string& key, const Pin& pin);
    std::optional<Pin> pin(const std::string& key);
    /// Forgets the pin of `key`, so the next connection trusts what it finds; whether there was one.
    bool forget(const std::string& key);

    const std::filesystem::path& file() const { return file_.path(); }

private:
    void refresh();
    void write();

    std::mutex mutex_;
    JsonStoreFile file_;
    std::map<std::string, Pin> pins_;
};

}  // namespace vistagon
