/*
 * Builds the JSON body of a crash event and reads its id and level back.
 */
#include "Platform/Reports/CrashEvent.h"

#include <chrono>

#include "Platform/Crypto.h"

namespace vistagon {

CrashEvent CrashEvent::make(std::string_view level) {
    CrashEvent event;
    const auto random = crypto::randomBytes(16);
    event.body["event_id"] = crypto::hexString({reinterpret_cast<const std::uint8_t*>(random.data()), random.size()});
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds since the Unix epoch, with the fraction kept.
    event.body["timestamp"] = std::chrono::duration<double>(now).count();
    event.body["platform"] = "native";
    event.body["level"] = std::string(level);
    return event;
}

std::string CrashEvent::id() const {
    // A field of another JSON type is treated like a missing one; converting it to a string would
    // throw.
    const auto found = body.find("event_id");
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string CrashEvent::level() const {
    const auto found = body.find("level");
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string("error");
}

}  // namespace vistagon
