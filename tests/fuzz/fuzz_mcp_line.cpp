// Feeds arbitrary bytes to the MCP session's input handling: cut into lines as standard input is, each line answered
// at once ("ping") or queued and answered by the JSON-RPC layer. Every answer must be one JSON-RPC object per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPServices.h"
#include "Vistagon/MCP/VistagonMCP.h"
#include "tests/fuzz/ScratchFile.h"

using namespace vistagon;

namespace {

asio::awaitable<void> answerQueued(VistagonMCP& session) {
    auto& events = session.events();
    while (events.size() > 0) {
        auto event = co_await events.receive();
        if (auto* line = std::get_if<MCPEvent::Line>(&event->value))
            co_await session.handleRequest(line->text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& file = fuzz::scratchFile("answers");
    const int output = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        std::abort();
    {
        MCPConnection connection(output);
        UnavailableMCPServices services;
        VistagonMCP session(connection, services);

        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        std::string line;
        for (const char byte : bytes) {
            if (byte == '\n')
                VistagonMCP::handleInputLine(line, session.events(), connection);
            else
                line += byte;
        }
        VistagonMCP::handleInputLine(line, session.events(), connection);

        asio::io_context context;
        asio::co_spawn(context, answerQueued(session), asio::detached);
        context.run();
    }
    ::close(output);

    const auto answers = AtomicFile::read(file);
    std::size_t start = 0;
    while (start < answers.size()) {
        const auto end = answers.find('\n', start);
        if (end == std::string::npos)
            std::abort();  // every answer ends with a line feed
        const auto answer = nlohmann::json::parse(answers.substr(start, end - start), nullptr, false);
        if (!answer.is_object() || answer.value("jsonrpc", "") != "2.0" || !answer.contains("id")
            || answer.contains("result") == answer.contains("error"))
            std::abort();
        start = end + 1;
    }
    return 0;
}
