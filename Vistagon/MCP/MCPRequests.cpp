// JSON-RPC 2.0 over the session's lines: which lines get which error, and how a tool's outcome becomes a tool result.
#include "Vistagon/MCP/VistagonMCP.h"

#include <algorithm>
#include <exception>
#include <string>

#include "Platform/JsonCoding.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPError.h"
#include "Vistagon/MCP/MCPServices.h"

namespace vistagon {

namespace {

using Json = nlohmann::json;

// The id is null when the line gave none that could be read, as for the two errors raised before
// the "id" member is looked up.
Json errorAnswer(Json id, int code, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

Json textContent(std::string text) { return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}}); }

// A protocol version on the supported list is echoed back; an unknown one is answered with the
// fallback version, not with an error.
Json initializeResult(const Json& params) {
    const auto asked = JsonCoding::optionalString(params, "protocolVersion").value_or("");
    const auto& supported = VistagonMCP::supportedProtocolVersions;
    const bool known = std::find(supported.begin(), supported.end(), asked) != supported.end();
    return Json{{"protocolVersion", known ? std::string_view(asked) : VistagonMCP::fallbackProtocolVersion},
                {"serverInfo", {{"name", VistagonMCP::serverName}, {"version", VistagonMCP::serverVersion}}},
                {"capabilities", {{"tools", Json::object()}}}};
}

}  // namespace

// Answers one line with at most one line. Problems with the message become JSON-RPC errors, while
// a tool's own failure arrives from toolResult as an ordinary result.
asio::awaitable<void> VistagonMCP::handleRequest(std::string_view line) {
    const auto parsed = JsonCoding::tryDecode(line);
    // Valid JSON that is a bare value, such as 42, is reported as a parse error as well. An array
    // passes here and gets Invalid Request below.
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        output_.write(errorAnswer(nullptr, -32700, "Parse error"));
        co_return;
    }
    if (!parsed->is_object()) {
        output_.write(errorAnswer(nullptr, -32600, "Invalid Request"));
        co_return;
    }
    // Only a missing member makes a notification. A message with "id": null is still answered,
    // with a null id.
    const auto id = parsed->find("id");
    if (id == parsed->end())
        co_return;  // a notification: no answer and no effect
    const auto paramsMember = parsed->find("params");
    // Params that are missing or not an object become an empty object, so the code below can look
    // up members without checking the type.
    const Json params = paramsMember != parsed->end() && paramsMember->is_object() ? *paramsMember : Json::object();
    const auto method = JsonCoding::optionalString(*parsed, "method");

    Json answer = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (method == "initialize") {
        answer["result"] = initializeResult(params);
    } else if (method == "tools/list") {
        answer["result"] = Json{{"tools", tools()}};
    } else if (method == "tools/call") {
        answer["result"] = co_await toolResult(params);
    } else {
        // Replaces the whole answer, so that "error" never stands beside "result".
        answer = errorAnswer(*id, -32601, "Method not found");
    }
    output_.write(answer);
}

// Wraps a tool's outcome so that the caller sees failures as text with isError set. An MCPError
// already carries its wording and leaves the known TVs alone; other exceptions also make the
// services forget them.
asio::awaitable<Json> VistagonMCP::toolResult(const Json& params) {
    std::string failure;
    try {
        const Json result = co_await callTool(params);
        // The tool's result object travels as encoded JSON inside a text item, not as nested JSON.
        co_return Json{{"content", textContent(JsonCoding::encode(result))}};
    } catch (const MCPError& error) {
        failure = error.what();
    } catch (const std::exception& error) {
        // A failure the session did not word may mean a TV went away: look for TVs afresh next time.
        services_.forgetKnownTelevisions();
        failure = error.what();
    }
    co_return Json{{"isError", true}, {"content", textContent(std::move(failure))}};
}

}  // namespace vistagon
