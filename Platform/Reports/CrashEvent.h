#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vistagon {

/// One event of the crash-report service, in the service's own JSON form: "event_id" (32 lower-case hexadecimal
/// digits), "level", "message", "tags", "fingerprint", "contexts", "exception", "threads", "debug_meta" and the rest.
/// The reporter and its before-send hook read and change the fields in place.
struct CrashEvent {
    nlohmann::json body = nlohmann::json::object();

    /// A new event with a fresh id, the time of now, the platform "native" and the given level ("fatal", "error",
    /// "warning", "info").
    static CrashEvent make(std::string_view level);

    /// "event_id"; empty when there is none.
    std::string id() const;
    /// "level"; "error" when there is none, as the service reads it.
    std::string level() const;
    bool isFatal() const { return level() == "fatal"; }
};

/// What the before-send hook does with an event: send it, drop it for good, or hold it (its record stays) until
/// the user answers; a held event comes back through `CrashReporter::capture` or goes through `discard`.
enum class CrashVerdict { send, drop, hold };

}  // namespace vistagon
