#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/AsyncChannel.h"
#include "Vistagon/MCP/MCPEvent.h"

namespace vistagon {

class ConfirmationPrompt;
class Defaults;
class MCPConnection;
class MCPServices;

/// One headless MCP session: JSON-RPC 2.0 over standard input and output, one message per line. Standard input is
/// read by a thread of its own, which answers "ping" at once and queues everything else as events; the session task
/// handles the events strictly one at a time. The session's state and the tool bodies sit behind `MCPServices`.
class VistagonMCP {
public:
    using Json = nlohmann::json;

    /// What the command line and this machine give the session.
    struct Launch {
        /// The address the session's media server listens on and hands to TVs.
        std::string address;
        /// The media folder of the command line, absolute (a relative one is taken from the working folder).
        std::filesystem::path launchFolder;
        /// 8201, or 8202 when the command line asks for it.
        int port = 8201;
    };

    /// The protocol versions an "initialize" may name and get back; any other gets `fallbackProtocolVersion`.
    static constexpr std::array<std::string_view, 4> supportedProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                                  "2025-06-18", "2025-11-25"};
    static constexpr std::string_view fallbackProtocolVersion = "2025-11-25";
    static constexpr std::string_view serverName = "vistagon";
    static constexpr std::string_view serverVersion = "0.1.0";

    /// `arguments` is the command line after the executable path, as the entry accepted it ("--mcp", folder,
    /// address, maybe "8202"). The address argument or the "serverAddress" of `defaults`, whichever is one of this
    /// machine's addresses now, else the automatic choice, else the argument unchanged.
    static Launch launch(const std::vector<std::string>& arguments, Defaults& defaults);

    /// The process's session on standard input and output: starts it on a thread of its own and returns at once.
    /// When standard input has ended and every answer is written, the process ends with status 0 without running
    /// static destructors. `mainExecutor` serves the work the session asks of the main thread, where `prompt` (which
    /// must live until the process ends) asks the person at this computer.
    static void start(const std::vector<std::string>& arguments, asio::any_io_executor mainExecutor,
                      ConfirmationPrompt& prompt);

    /// `output` and `services` must outlive the session.
    VistagonMCP(MCPConnection& output, MCPServices& services);
    VistagonMCP(const VistagonMCP&) = delete;
    VistagonMCP& operator=(const VistagonMCP&) = delete;

    /// Reads `input` (a descriptor it does not own) on a thread of its own until it ends, handles every event in
    /// order on the awaiting executor, then pauses a running slideshow and stops the media server. Returns when all
    /// that is done. Other tasks may queue events through `events()` meanwhile.
    asio::awaitable<void> serve(int input);

    /// The queue through which other tasks (finished videos, the slideshow) report to the loop.
    AsyncChannel<MCPEvent>& events() { return events_; }

    /// Reads `input` to its end, cutting it into lines at line feeds; at the end hands on the last partial line,
    /// marks `output` closed and queues `EndOfInput`. A read failure counts as the end. Blocks; runs on the reader
    /// thread and holds no reference to the session.
    static void readStandardInput(int input, AsyncChannel<MCPEvent>& sink, MCPConnection& output);

    /// One input line (bytes without the line feed; emptied on return): drops a blank line, answers a "ping" with an
    /// id at once on `output`, queues anything else as a `Line`.
    static void handleInputLine(std::string& buffer, AsyncChannel<MCPEvent>& sink, MCPConnection& output);

    /// Applies one event; false to end the loop (only for `EndOfInput`). Never throws.
    asio::awaitable<bool> handle(MCPEvent event);

    /// Answers one request line with at most one JSON-RPC message. Never throws.
    asio::awaitable<void> handleRequest(std::string_view line);

    /// Runs one "tools/call" with its params: finds the tool, reads its arguments, pauses a running slideshow first
    /// where the tool takes over a TV or the server, and runs the tool's steps. Returns the tool's result object;
    /// throws `MCPError` ("Unknown Vistagon tool.") or the failing step's error.
    asio::awaitable<Json> callTool(const Json& params);

    /// The 22 tools of "tools/list", built once on first use.
    static const Json& tools();

private:
    asio::awaitable<Json> toolResult(const Json& params);

    MCPConnection& output_;
    MCPServices& services_;
    AsyncChannel<MCPEvent> events_;
};

}  // namespace vistagon
