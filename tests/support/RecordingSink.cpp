/*
 * Takes POSTs on any path, stores each one and then answers in the way the test has last chosen.
 * The handler can run while the test's thread reads, so the list is kept under a mutex and the
 * choice is atomic.
 */
#include "tests/support/RecordingSink.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vistagon::test {

RecordingSink::RecordingSink() {
    auto router = std::make_shared<HttpRouter>();
    HttpRouteOptions options;
    options.bodyLimit = 64 * 1024 * 1024;
    router->post(
        "/**",
        [this](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
            {
                // The block ends the lock before the wait below; held through a slow answer, it
                // would block requests() for 20 s.
                std::lock_guard lock(mutex_);
                requests_.push_back(
                    {request.path, request.body, std::string(request.headers.get("X-Sentry-Auth").value_or(""))});
            }
            switch (answer_.load()) {
            case Answer::ok: co_return HttpResponse::text(200, "{}", "application/json");
            case Answer::serverError: co_return HttpResponse::text(500, "busy");
            case Answer::slow: {
                // A timer suspends only this coroutine, where a sleep would hold up the server's
                // thread.
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(20));
                co_await timer.async_wait(boost::asio::use_awaitable);
                co_return HttpResponse::text(200, "{}", "application/json");
            }
            case Answer::huge: co_return HttpResponse::text(200, std::string(10 * 1024 * 1024, 'x'));
            }
            co_return HttpResponse(500);
        },
        options);
    server_ = std::make_unique<LoopbackHttpServer>(router, HttpServerConfiguration{}, 2);
}

// The handler reaches the mutex and the list through `this`, so the server has to go before them.
RecordingSink::~RecordingSink() { server_.reset(); }

std::vector<RecordingSink::Request> RecordingSink::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace vistagon::test
