/*
 * Converts calls and answers between structs and single lines of JSON, for both ends of the
 * connection. Incoming text is parsed with exceptions off, so malformed input becomes a returned
 * value. A call that fails to parse yields a reason and, if one was read, an id, which the refusal
 * encoder turns into a reply.
 */
#include "PowerHelper/PowerHelperProtocol.h"

#include <nlohmann/json.hpp>

namespace vistagon::PowerHelperProtocol {

namespace {

using nlohmann::json;

// Accepts 7 but not 7.0 or "7", since only JSON integers count.
std::optional<std::int64_t> idOf(const json& object) {
    const auto found = object.find("id");
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

}  // namespace

std::string_view operationName(Operation operation) {
    switch (operation) {
    case Operation::version: return "version";
    case Operation::hold: return "hold";
    case Operation::release: return "release";
    }
    return "version";
}

std::variant<Call, BadCall> parseCall(std::string_view line) {
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return BadCall{std::nullopt, "The line is not a JSON object."};
    // The id is read before the operation, so that a refusal for a bad operation can still name
    // its call.
    const auto id = idOf(object);
    if (!id)
        return BadCall{std::nullopt, "The call has no integer “id”."};
    const auto op = object.find("op");
    if (op == object.end() || !op->is_string())
        return BadCall{id, "The call has no “op”."};
    // Matching against operationName keeps the spelling read here identical to the one encodeCall
    // writes.
    for (const auto operation : {Operation::version, Operation::hold, Operation::release})
        if (op->get_ref<const std::string&>() == operationName(operation))
            return Call{*id, operation};
    return BadCall{id, "The operation is not one of “version”, “hold” and “release”."};
}

std::string encodeCall(const Call& call) { return json{{"id", call.id}, {"op", operationName(call.operation)}}.dump(); }

// The result is parsed so that "true" is embedded as a boolean, not a string. Text that is not
// valid JSON makes this throw.
std::string encodeAnswer(std::int64_t id, std::string_view resultJson) {
    return json{{"id", id}, {"result", json::parse(resultJson)}}.dump();
}

std::string encodeRefusal(const BadCall& bad) {
    json answer{{"error", bad.reason}};
    answer["id"] = bad.id ? json(*bad.id) : json(nullptr);
    // Replacement characters keep the answer one valid line whatever the reason holds.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Answer> parseAnswer(std::string_view line) {
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    const auto id = idOf(object);
    // Only the key's presence matters: a null result is kept as "null", while a refusal has no
    // such key and gives nothing.
    const auto result = object.find("result");
    if (!id || result == object.end())
        return std::nullopt;
    return Answer{*id, result->dump()};
}

}  // namespace vistagon::PowerHelperProtocol
