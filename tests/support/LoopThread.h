#pragma once

#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/MainLoop.h"

namespace vistagon::test {

/// Runs a main loop on a thread of its own until destroyed, so a test can block on clients meanwhile.
class LoopThread {
public:
    LoopThread() : guard_(loop_.context().get_executor()), thread_([this] { loop_.run(); }) {}
    ~LoopThread() {
        guard_.reset();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    MainExecutor executor() { return loop_.executor(); }

    /// Runs `operation` on the loop and waits for its result.
    template <typename T>
    T await(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(loop_.executor(), std::move(operation), boost::asio::use_future).get();
    }

private:
    MainLoop loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace vistagon::test
