#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// The main executor: handed to every main-actor object. In the application it posts onto the GUI thread; in tests
/// and the headless mode it is the executor of a `MainLoop` (Platform/MainLoop.h).
using MainExecutor = asio::any_io_executor;

/// The strand of an actor-like object: its state is touched only from handlers and coroutines on it.
using Strand = asio::strand<asio::any_io_executor>;

inline Strand makeStrand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

/// Runs `operation` on `executor` (a strand, usually) and resumes the caller on its own executor with the result.
/// Cancelling the caller cancels the operation.
template <typename T>
asio::awaitable<T> runOn(asio::any_io_executor executor, asio::awaitable<T> operation) {
    co_return co_await asio::co_spawn(std::move(executor), std::move(operation), asio::use_awaitable);
}

}  // namespace vistagon
