#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.h"
#include "RemoteProtocol/RemoteCoding.h"

namespace vistagon::remote {

/// One paired phone. Only the SHA-256 of its token is kept.
struct RemoteDevice {
    std::string id;
    std::string name;
    std::optional<std::string> customName;
    Date pairedAt;
    std::optional<Date> lastSeen;
    std::string tokenHash;

    const std::string& displayName() const { return customName ? *customName : name; }
    bool operator==(const RemoteDevice&) const = default;
};

void to_json(Json& json, const RemoteDevice& device);
void from_json(const Json& json, RemoteDevice& device);

/// The paired phones, kept in "devices.json" (private, written atomically) in pairing order. Thread-safe: every
/// operation runs to its end under one lock and never waits on anything else.
///
/// A file that does not decode is moved aside as "devices-damaged-<seconds>.json" and the store starts empty. A
/// file that exists but cannot be read (a passing I/O or permission problem) is left alone: the store reads it again
/// at its next operation and refuses every save until it could, so no paired phone is wiped by a bad moment.
class RemoteDevices {
public:
    RemoteDevices(std::filesystem::path file, const Clock& clock = SystemClock::shared());

    /// Records a pairing (replacing any record of that id, keeping its name given on the computer) and gives the
    /// new token. Throws `RemoteError` when the list cannot be saved; the change stays in memory.
    std::string pair(const std::string& deviceID, const std::string& name);
    /// The device of a token, its `lastSeen` refreshed (and saved) when older than a minute. The token's hash is
    /// compared with every record in constant time.
    std::optional<RemoteDevice> device(std::string_view token);
    /// Sets or clears the name given on the computer; unknown ids change nothing. Throws when it cannot save.
    void rename(const std::string& id, const std::string& name);
    /// Removes every record of the id and saves, also when there was none. Throws when it cannot save; the
    /// removal stays in memory.
    void remove(const std::string& id);
    /// The records in the store's order.
    std::vector<RemoteDevice> devices();

    /// 32 secure random bytes in unpadded base64url: 43 characters.
    static std::string makeToken();
    /// Lower-case hex SHA-256 of the token's UTF-8 bytes.
    static std::string tokenHash(std::string_view token);

private:
    void reloadIfUnread();
    void requireReadable();
    void save();

    const std::filesystem::path file_;
    const Clock& clock_;
    std::mutex mutex_;
    std::vector<RemoteDevice> devices_;
    bool unread_ = false;
};

}  // namespace vistagon::remote
