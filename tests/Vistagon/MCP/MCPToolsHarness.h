#pragma once

#include <boost/asio/co_spawn.hpp>

#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "tests/Vistagon/MCP/MCPSessionHarness.h"

namespace vistagon::test {

/// A session whose questions at this computer are answered by a recording prompt, with one scripted TV, and the
/// session's events (finished videos, the slideshow's reports) handled when the test says so.
class MCPToolsHarness : public MCPSessionHarness {
public:
    MCPToolsHarness() { engine.televisions = {living.television}; }
    ~MCPToolsHarness() { runAwaitable(context, session.pauseSlideshow()); }

    /// Lets the session's other tasks run, then handles every event they queued, in order, as the loop would.
    void handleEvents() {
        context.poll();
        context.restart();
        while (mcp.events().size() > 0) {
            runAwaitable(context, [this]() -> boost::asio::awaitable<void> {
                auto event = co_await mcp.events().receive();
                co_await mcp.handle(std::move(*event));
            }());
            context.poll();
            context.restart();
        }
    }

    /// Moves the clock and lets what became due run.
    void advance(std::chrono::seconds duration) {
        clock.advance(duration);
        handleEvents();
    }

    /// The running fake server of the session (the last one started).
    FakeMediaServer& server() { return *engine.started.back(); }
    ScriptedTelevision living{"Living Room"};
};

}  // namespace vistagon::test
