#include "VistagonServer/Conversion/DeadlineBodyWriter.h"

#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

asio::awaitable<void> DeadlineBodyWriter::write(std::string_view chunk) { co_await withinLimit(body_.write(chunk)); }

asio::awaitable<void> DeadlineBodyWriter::finish() { co_await withinLimit(body_.finish()); }

asio::awaitable<void> DeadlineBodyWriter::withinLimit(asio::awaitable<void> operation) {
    const auto timedOut = [] { return std::system_error(std::make_error_code(std::errc::timed_out)); };
    if (timedOut_)
        throw timedOut();
    if (!limit_) {
        co_await std::move(operation);
        co_return;
    }
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer deadline(executor, *limit_);
    // The first to end decides, a failed write included (awaitable_operators' || would wait for the timer then); the
    // other is cancelled and waited for, so the body is never written to twice at once.
    auto [order, failure, expired] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(operation), asio::deferred),
                                                         deadline.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)expired;
    if (order[0] == 0) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    timedOut_ = true;
    throw timedOut();
}

}  // namespace vistagon
