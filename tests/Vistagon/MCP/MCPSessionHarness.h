#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPSession.h"
#include "Vistagon/MCP/VistagonMCP.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/MCP/FakeMCPEngine.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingPrompt.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// What the harness's `call` answers for a tool that failed with `sentence`.
inline nlohmann::json failure(const std::string& sentence) { return nlohmann::json{{"error", sentence}}; }

/// One session over the fake engine, its defaults in a folder of its own and its time on a manual clock. Tool calls
/// go through the session's dispatch as a client's would.
class MCPSessionHarness {
public:
    using Json = nlohmann::json;

    MCPSessionHarness()
        : defaults(home / "defaults.json"), session(launch(), engine, defaults, clock),
          output(::open("/dev/null", O_WRONLY | O_CLOEXEC)), connection(output), mcp(connection, session) {
        session.attach(mcp.events());
        prompt.inputClosed = &inputClosed;
        session.attachConfirmations(
            {context.get_executor(), &prompt, [this] { return inputClosed; }, {}, home / "Home"});
    }
    ~MCPSessionHarness() { ::close(output); }

    VistagonMCP::Launch launch() const { return {"127.0.0.1", home / "launch", 8201}; }

    /// The tool's result object, or {"error": sentence} when it failed.
    Json call(const std::string& name, Json arguments = Json::object()) {
        return callWith(Json{{"name", name}, {"arguments", std::move(arguments)}});
    }
    /// The same with the whole params object of "tools/call".
    Json callWith(const Json& params) {
        try {
            return runAwaitable(context, mcp.callTool(params));
        } catch (const std::exception& error) {
            return Json{{"error", error.what()}};
        }
    }

    void setLibrary(const std::vector<std::filesystem::path>& folders) {
        defaults.setString(LibraryFolders::storageKey, LibraryFolders::json(folders));
    }

    /// An empty file at `relative` under `folder`, its folders made.
    static std::filesystem::path touch(const std::filesystem::path& folder, const std::string& relative) {
        const auto file = folder / relative;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, "");
        return file;
    }

    TemporaryFolder home;
    Defaults defaults;
    ManualClock clock;
    FakeMCPEngine engine;
    MCPSession session;
    boost::asio::io_context context;
    /// The person at this computer, who allows everything unless told otherwise.
    RecordingPrompt prompt;
    bool inputClosed = false;

private:
    int output;

public:
    MCPConnection connection;
    VistagonMCP mcp;
};

}  // namespace vistagon::test
