#pragma once

#include <boost/asio/io_context.hpp>

#include "Platform/AsyncExecutor.h"

namespace vistagon {

/// A single-threaded event loop for the headless mode and tests; its executor is the main executor there.
class MainLoop {
public:
    MainLoop() : context_(1) {}
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    MainExecutor executor() { return context_.get_executor(); }
    asio::io_context& context() { return context_; }
    /// Runs until there is no more work or `stop` is called.
    void run() { context_.run(); }
    void stop() { context_.stop(); }

private:
    asio::io_context context_;
};

}  // namespace vistagon
