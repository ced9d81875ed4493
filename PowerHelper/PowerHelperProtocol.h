#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The line protocol between the application and the power helper: one JSON object per line each way. A call is
// {"id":N,"op":"version"|"hold"|"release"}; its one answer is {"id":N,"result":…}, where the result is 1 for
// "version", whether system sleep is off for "hold", and null for "release".
namespace vistagon::PowerHelperProtocol {

inline constexpr std::int64_t version = 1;

/// The service's name: the socket unit is "<name>.socket", the service "<name>.service".
inline constexpr std::string_view serviceName = "app.norvedal.vistagon.powerhelper";
/// Where systemd listens for the helper.
inline constexpr std::string_view socketPath = "/run/app.norvedal.vistagon.powerhelper.sock";
/// The subsystem of both sides' logs.
inline constexpr std::string_view logSubsystem = "app.norvedal.vistagon";

/// The longest line either side accepts, newline included; a longer one ends the connection.
inline constexpr std::size_t maximumLineLength = 4096;

enum class Operation { version, hold, release };

std::string_view operationName(Operation operation);

struct Call {
    std::int64_t id = 0;
    Operation operation = Operation::version;
    bool operator==(const Call&) const = default;
};

/// A line that is not a call: its id when it had a usable one, and the sentence that says why.
struct BadCall {
    std::optional<std::int64_t> id;
    std::string reason;
    bool operator==(const BadCall&) const = default;
};

/// Reads one line (without its newline).
std::variant<Call, BadCall> parseCall(std::string_view line);

/// {"id":N,"op":"…"}, without the newline.
std::string encodeCall(const Call& call);

/// The answer to a call: its result as JSON text ("1", "true", "null").
std::string encodeAnswer(std::int64_t id, std::string_view resultJson);
/// The answer to a bad line: {"id":N or null,"error":"…"}.
std::string encodeRefusal(const BadCall& bad);

/// An answer as the application reads it: the id and the result, or nothing when the line is not an answer.
struct Answer {
    std::int64_t id = 0;
    std::string resultJson;  ///< the result as JSON text
};
std::optional<Answer> parseAnswer(std::string_view line);

}  // namespace vistagon::PowerHelperProtocol
