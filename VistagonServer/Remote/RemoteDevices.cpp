#include "VistagonServer/Remote/RemoteDevices.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "Platform/JsonStoreFile.h"
#include "Platform/Text.h"
#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/Remote/RemoteFiles.h"

namespace vistagon::remote {

namespace {

// A phone authenticates with every request; its last-seen time is worth a write at most once a minute.
constexpr auto lastSeenInterval = std::chrono::seconds(60);

bool sameHash(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void to_json(Json& json, const RemoteDevice& device) {
    json = Json::object();
    json["id"] = device.id;
    json["name"] = device.name;
    if (device.customName)
        json["customName"] = *device.customName;
    json["pairedAt"] = JsonCoding::encodeIso8601(device.pairedAt);
    if (device.lastSeen)
        json["lastSeen"] = JsonCoding::encodeIso8601(*device.lastSeen);
    json["tokenHash"] = device.tokenHash;
}

void from_json(const Json& json, RemoteDevice& device) {
    JsonCoding::requireObject(json);
    device.id = JsonCoding::requireString(json, "id");
    device.name = JsonCoding::requireString(json, "name");
    device.customName = JsonCoding::requireStringIfPresent(json, "customName");
    device.pairedAt = JsonCoding::requireIso8601(json.at("pairedAt"));
    device.lastSeen.reset();
    if (const auto found = json.find("lastSeen"); found != json.end() && !found->is_null())
        device.lastSeen = JsonCoding::requireIso8601(*found);
    device.tokenHash = JsonCoding::requireString(json, "tokenHash");
}

RemoteDevices::RemoteDevices(std::filesystem::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {
    unread_ = true;
    reloadIfUnread();
}

void RemoteDevices::reloadIfUnread() {
    if (!unread_)
        return;
    std::string bytes;
    try {
        bytes = AtomicFile::read(file_);
    } catch (const FileReadError& error) {
        if (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR) {
            devices_.clear();
            unread_ = false;
        }
        // Anything else may pass: keep the file as it is and try again at the next operation.
        return;
    }
    unread_ = false;
    std::vector<RemoteDevice> devices;
    // A list with any record that does not decode is damaged whole, and so is a blank file: no phone is half kept.
    const bool whole =
        !JsonStoreFile::holdsNothing(bytes) && JsonStoreFile::decodeElements(bytes, [&](const Json& entry) {
            devices.push_back(entry.get<RemoteDevice>());
            return true;
        });
    if (whole) {
        devices_ = std::move(devices);
        return;
    }
    // Damaged for good: set it aside for a person to look at, and start again with no paired phones.
    JsonStoreFile::setAside(file_, JsonStoreFile::damagedAt(file_, clock_.wallNow()));
    devices_.clear();
}

void RemoteDevices::requireReadable() {
    reloadIfUnread();
    // Changing a list that could not be read would overwrite the phones it holds.
    if (unread_)
        throw RemoteError(RemoteError::Reason::failed, "Vistagon could not read the paired devices.");
}

void RemoteDevices::save() {
    Json json = Json::array();
    for (const auto& device : devices_)
        json.push_back(device);
    RemoteFiles::write(JsonCoding::encode(json), file_);
}

std::string RemoteDevices::pair(const std::string& deviceID, const std::string& name) {
    const std::lock_guard lock(mutex_);
    requireReadable();
    const auto token = makeToken();
    std::optional<std::string> customName;
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == deviceID; });
    if (found != devices_.end())
        customName = found->customName;
    std::erase_if(devices_, [&](const auto& d) { return d.id == deviceID; });
    const auto now = clock_.wallNow();
    devices_.push_back(RemoteDevice{deviceID, name, customName, now, now, tokenHash(token)});
    save();
    return token;
}

std::optional<RemoteDevice> RemoteDevices::device(std::string_view token) {
    const std::lock_guard lock(mutex_);
    reloadIfUnread();
    const auto hash = tokenHash(token);
    // Every record is compared, in constant time each, so the answer's timing tells nothing about the hashes.
    RemoteDevice* match = nullptr;
    for (auto& device : devices_) {
        if (sameHash(device.tokenHash, hash) && match == nullptr)
            match = &device;
    }
    if (match == nullptr)
        return std::nullopt;
    const auto now = clock_.wallNow();
    if (!match->lastSeen || now - *match->lastSeen > lastSeenInterval) {
        match->lastSeen = now;
        try {
            save();
        } catch (const std::exception&) {
            // Only a convenience for the list of devices; the request goes on.
        }
    }
    return *match;
}

void RemoteDevices::rename(const std::string& id, const std::string& name) {
    const std::lock_guard lock(mutex_);
    requireReadable();
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
    if (found == devices_.end())
        return;
    auto newName = std::string(text::trimmedWhitespaceAndNewlines(name));
    if (newName.empty() || newName == found->name)
        found->customName.reset();
    else
        found->customName = std::move(newName);
    save();
}

void RemoteDevices::remove(const std::string& id) {
    const std::lock_guard lock(mutex_);
    requireReadable();
    std::erase_if(devices_, [&](const auto& d) { return d.id == id; });
    save();
}

std::vector<RemoteDevice> RemoteDevices::devices() {
    const std::lock_guard lock(mutex_);
    reloadIfUnread();
    return devices_;
}

std::string RemoteDevices::makeToken() {
    auto token = crypto::base64Encoded(crypto::randomBytes(32));
    for (auto& c : token) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!token.empty() && token.back() == '=')
        token.pop_back();
    return token;
}

std::string RemoteDevices::tokenHash(std::string_view token) { return crypto::sha256Hex(token); }

}  // namespace vistagon::remote
