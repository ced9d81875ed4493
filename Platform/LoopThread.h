#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vistagon {

/// An event loop on a thread of its own that runs until `stop` or its end, for work kept off the caller's threads.
/// An owner whose other members the loop's work touches stops it before they go.
class LoopThread {
public:
    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() { stop(); }

    boost::asio::io_context& context() { return context_; }
    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

    /// Ends the loop, dropping the work it still holds, and waits for its thread. Only the first call does anything.
    void stop() {
        if (!thread_.joinable())
            return;
        guard_.reset();
        context_.stop();
        thread_.join();
    }

private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{context_.get_executor()};
    std::thread thread_{[this] { context_.run(); }};
};

}  // namespace vistagon
