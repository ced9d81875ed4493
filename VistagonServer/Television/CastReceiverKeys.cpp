/*
 * Remembers one pin per receiver in a map that mirrors a JSON file shared between processes.
 * Checking, reading and forgetting a pin each hold the mutex and refresh the map from the file
 * first, and changes are written back while the file lock is held. The private refresh and write
 * rely on the caller holding the mutex.
 */
#include "VistagonServer/Television/CastReceiverKeys.h"

#include <exception>

#include "Platform/Crypto.h"
#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// The length test (64 digits for 32 bytes) keeps the indexing below in range. The pair "a3"
// becomes 10 << 4 | 3 = 163; one character that is not a hex digit rejects the whole text.
std::optional<CastReceiverKeys::Pin> pinFromHex(const std::string& digits) {
    CastReceiverKeys::Pin pin{};
    if (digits.size() != pin.size() * 2)
        return std::nullopt;
    for (std::size_t index = 0; index < pin.size(); ++index) {
        const int high = text::hexDigitValue(digits[index * 2]);
        const int low = text::hexDigitValue(digits[index * 2 + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        pin[index] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return pin;
}

// Clears the map first, so a pin another process removed from the file disappears here too. Each
// entry reports whether it held a usable pin, and only usable ones enter the map.
bool decodePins(std::string_view bytes, std::map<std::string, CastReceiverKeys::Pin>& pins) {
    pins.clear();
    return JsonStoreFile::decodeEntries(bytes, [&](const std::string& key, const JsonCoding::Json& value) {
        const auto pin = value.is_string() ? pinFromHex(value.get<std::string>()) : std::nullopt;
        if (pin)
            pins.emplace(key, *pin);
        return pin.has_value();
    });
}

}  // namespace

std::filesystem::path CastReceiverKeys::standardFile() {
    return Paths::applicationSupportFolder() / "CastReceiverKeys.json";
}

CastReceiverKeys::CastReceiverKeys(std::filesystem::path file) : file_(std::move(file)) {
    const std::lock_guard guard(mutex_);
    refresh();
}

void CastReceiverKeys::refresh() {
    file_.refresh([this](std::string_view bytes) { return decodePins(bytes, pins_); });
}

// Writes the whole map over the file, so callers take the file lock and refresh first; otherwise
// pins added by another process meanwhile would be lost.
void CastReceiverKeys::write() {
    JsonCoding::Json object = JsonCoding::Json::object();
    for (const auto& [key, pin] : pins_)
        object[key] = crypto::hexString(pin);
    file_.write(JsonCoding::encode(object));
}

CastReceiverKeys::Verdict CastReceiverKeys::check(const std::string& key, const Pin& pin) {
    const std::lock_guard guard(mutex_);
    // Every open of a known device asks: a match on the file as it is now needs no lock, since writes replace it
    // whole. Anything else is decided under the lock on what is on disk then.
    try {
        refresh();
        if (const auto found = pins_.find(key); found != pins_.end() && found->second == pin)
            return Verdict::matches;
    } catch (const std::exception&) {
    }
    // Declared outside the try so the lock lasts until the function returns, making refresh,
    // comparison and write one step for other holders of the lock. It stays empty when locking
    // fails, and then the decision rests on the map in memory and nothing is written.
    std::optional<FileLock> held;
    try {
        held.emplace(file_.lock());
        refresh();
    } catch (const std::exception& error) {
        VistagonLog::television().error("The Cast device keys could not be read: {}", error.what());
    }
    if (const auto found = pins_.find(key); found != pins_.end())
        return found->second == pin ? Verdict::matches : Verdict::changed;
    // Enters the map before the write, so a failed write still leaves the pin in memory.
    pins_[key] = pin;
    try {
        if (held)
            write();
    } catch (const std::exception& error) {
        VistagonLog::television().error("The key of the Cast device {} could not be remembered: {}", key, error.what());
    }
    return Verdict::firstUse;
}

std::optional<CastReceiverKeys::Pin> CastReceiverKeys::pin(const std::string& key) {
    const std::lock_guard guard(mutex_);
    refresh();
    const auto found = pins_.find(key);
    if (found == pins_.end())
        return std::nullopt;
    return found->second;
}

// Unlike check, this catches nothing: a failure to lock, read or write reaches the caller. When
// there is no such pin the file is left untouched.
bool CastReceiverKeys::forget(const std::string& key) {
    const std::lock_guard guard(mutex_);
    const auto held = file_.lock();
    refresh();
    if (pins_.erase(key) == 0)
        return false;
    write();
    return true;
}

}  // namespace vistagon
