#include "Vistagon/MCP/VistagonMCP.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/Text.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPServices.h"
#include "VistagonServer/Server/LocalNetworkAddress.h"

namespace vistagon {

// ---- Building the session ----

VistagonMCP::Launch VistagonMCP::launch(const std::vector<std::string>& arguments, Defaults& defaults) {
    Launch launch;
    const std::string argumentAddress = arguments.size() > 2 ? arguments[2] : std::string();
    const std::string storedAddress = defaults.stringValue("serverAddress").value_or("");
    launch.address = server::LocalNetworkAddress::current({argumentAddress, storedAddress}).value_or(argumentAddress);
    // The folder's existence is not checked here: the tools report a missing folder in their own words.
    const std::filesystem::path folder = arguments.size() > 1 ? arguments[1] : std::string();
    std::error_code ignored;
    launch.launchFolder = folder.is_absolute() ? folder : std::filesystem::absolute(folder, ignored);
    launch.port = arguments.size() == 4 ? 8202 : 8201;
    return launch;
}

VistagonMCP::VistagonMCP(MCPConnection& output, MCPServices& services) : output_(output), services_(services) {}

// ---- The loop ----

asio::awaitable<void> VistagonMCP::serve(int input) {
    std::thread reader([this, input] { readStandardInput(input, events_, output_); });
    for (;;) {
        auto event = co_await events_.receive();
        if (!event)
            break;
        const bool goOn = co_await handle(std::move(*event));
        if (!goOn)
            break;
    }
    try {
        co_await services_.pauseSlideshow();
        co_await services_.stopMediaServer();
    } catch (const std::exception&) {
        // The session ends either way.
    }
    // The reader queued the end of input as its last act, so this wait is short.
    reader.join();
}

asio::awaitable<bool> VistagonMCP::handle(MCPEvent event) {
    bool goOn = true;
    try {
        if (auto* line = std::get_if<MCPEvent::Line>(&event.value)) {
            co_await handleRequest(line->text);
        } else if (auto* finished = std::get_if<MCPEvent::Finished>(&event.value)) {
            co_await services_.playNextQueued(finished->televisionControlURL, finished->file);
        } else if (auto* photo = std::get_if<MCPEvent::PhotoIndex>(&event.value)) {
            services_.setPhotoIndex(photo->television, photo->index);
        } else if (auto* ended = std::get_if<MCPEvent::SlideshowEnded>(&event.value)) {
            services_.slideshowEnded(ended->id, slideshowNote(ended->end));
        } else {
            goOn = false;
        }
    } catch (const std::exception&) {
        // One event's failure must not end the session; the services report their own.
    }
    co_return goOn;
}

// ---- Standard input ----

void VistagonMCP::readStandardInput(int input, AsyncChannel<MCPEvent>& sink, MCPConnection& output) {
    std::string line;
    std::unique_ptr<char[]> chunk(new char[64 * 1024]);
    for (;;) {
        const ssize_t count = ::read(input, chunk.get(), 64 * 1024);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;  // the end, or a failure that counts as the end
        const char* at = chunk.get();
        const char* const end = at + count;
        while (at < end) {
            const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (feed == nullptr) {
                line.append(at, end);
                break;
            }
            line.append(at, feed);
            handleInputLine(line, sink, output);
            at = feed + 1;
        }
    }
    handleInputLine(line, sink, output);
    output.markClosed();
    sink.send(MCPEvent{MCPEvent::EndOfInput{}});
}

void VistagonMCP::handleInputLine(std::string& buffer, AsyncChannel<MCPEvent>& sink, MCPConnection& output) {
    std::string text = JsonCoding::replacingInvalidUtf8(buffer);
    buffer.clear();  // keeps its capacity for the next line
    // A line of nothing but white space (Unicode's, line breaks included) is dropped.
    if (vistagon::text::trimmedWhitespaceAndNewlines(text).empty())
        return;
    // "ping" is answered here, at once, even while the loop waits on a long tool call. A line that cannot spell
    // "ping" (as it is, or through \u escapes) is left to the loop without parsing it twice.
    const bool mayBePing = text.find("ping") != std::string::npos || text.find("\\u") != std::string::npos;
    if (const auto parsed = mayBePing ? JsonCoding::tryDecode(text) : std::nullopt; parsed && parsed->is_object()) {
        const auto method = parsed->find("method");
        const auto id = parsed->find("id");
        if (method != parsed->end() && *method == "ping" && id != parsed->end()) {
            output.write(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", Json::object()}});
            return;
        }
    }
    sink.send(MCPEvent{MCPEvent::Line{std::move(text)}});
}

}  // namespace vistagon
