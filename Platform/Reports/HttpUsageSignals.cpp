/*
 * Queues usage signals and posts them in JSON batches from a thread of its own. The public methods
 * post work to that thread, which alone touches the queue and the flags, so these need no lock. A
 * signal passes from send through enqueue into the queue, and sendQueued takes it out again when a
 * batch is full, the timer fires or flush asks. initialize must come before send, because signals
 * arriving without a configuration are dropped; terminate returns to that state.
 */
#include "Platform/Reports/HttpUsageSignals.h"
#include "Platform/LoopThread.h"

#include <functional>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "Platform/JsonCoding.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/Reports/ReportDelivery.h"
#include "Platform/Reports/SentryDSN.h"
#include "Platform/UUID.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

// The logger is deliberately not destroyed, so it can still be used while static objects are torn
// down at exit.
const Logger& signalLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Analytics");
    return logger;
}

bool usableEndpoint(const std::string& endpoint) {
    const auto url = boost::urls::parse_absolute_uri(endpoint);
    if (!url || url->encoded_host().empty())
        return false;
    if (url->scheme() == "https")
        return true;
    return url->scheme() == "http" && isLoopbackHost(url->encoded_host());
}

}  // namespace

struct HttpUsageSignals::Impl {
    // Members are initialized in declaration order: `usable` and `client` read `settings`, and
    // `timer` needs `context`, so those must stay declared above them.
    explicit Impl(Settings given)
        : settings(std::move(given)), usable(usableEndpoint(settings.endpoint)), timer(context),
          client(context.get_executor(), settings.tls) {
        if (!usable)
            signalLog().error("Usage signals have no usable endpoint and stay on this computer");
    }

    // Touched on the client's thread only, after construction.
    LoopThread loop;
    asio::io_context& context = loop.context();
    Settings settings;
    bool usable;
    asio::steady_timer timer;
    HttpClient client;

    // Empty before initialize and after terminate; both enqueue and sendQueued stop when it is.
    std::optional<UsageSignalsConfiguration> configuration;
    std::string user;
    // Made once per object, so a terminate followed by a new initialize keeps the same session.
    std::string session = UUID::random().uuidString();
    std::vector<std::pair<std::string, Parameters>> queue;
    bool timerRunning = false;
    bool sending = false;
    std::vector<std::function<void()>> idleWaiters;  // flushes waiting for the sender to finish

    void enqueue(std::string name, Parameters parameters) {
        if (!configuration)
            return;
        queue.emplace_back(std::move(name), std::move(parameters));
        // With a batch size of 100 the hundredth signal starts the sender at once. A timer armed
        // earlier keeps running; if it finds the queue empty, the sender has nothing to post.
        if (queue.size() >= settings.batchSize) {
            asio::co_spawn(context, sendQueued(), asio::detached);
        } else if (!timerRunning) {
            timerRunning = true;
            timer.expires_after(settings.batchDelay);
            timer.async_wait([this](boost::system::error_code error) {
                // Cleared on cancellation too, or no later signal could arm the timer again.
                timerRunning = false;
                if (!error)
                    asio::co_spawn(context, sendQueued(), asio::detached);
            });
        }
    }

    // One sender at a time, so batches leave in the order their signals came.
    asio::awaitable<void> sendQueued() {
        if (sending)
            co_return;
        sending = true;
        // Both conditions are checked again after each delivery: signals queued meanwhile go out
        // in this run, and terminate ends it.
        while (!queue.empty() && configuration) {
            // With 250 queued and a batch size of 100, the batches hold 100, 100 and 50.
            const std::size_t count = std::min(queue.size(), settings.batchSize);
            std::vector<std::pair<std::string, Parameters>> batch(std::make_move_iterator(queue.begin()),
                                                                  std::make_move_iterator(queue.begin() + count));
            // The batch leaves the queue before the wait, while new signals may still be appended.
            // A batch that fails twice is therefore gone.
            queue.erase(queue.begin(), queue.begin() + count);
            // The body is complete before the coroutine suspends, so terminate may reset the
            // configuration during the request.
            co_await post(body(batch, *configuration, user, session), count);
        }
        sending = false;
        // Each waiter refers to a promise on the stack of a blocked flush, which may return once
        // it is set. The list is emptied first so that none is called twice.
        for (auto& waiter : std::exchange(idleWaiters, {}))
            waiter();
    }

    asio::awaitable<void> post(std::string bytes, std::size_t count) {
        // Returning normally lets sendQueued drain the queue, so flush still ends without a usable
        // endpoint.
        if (!usable)
            co_return;
        HttpClientRequest request = HttpClientRequest::post(settings.endpoint, {}, std::move(bytes));
        request.headers.set("Content-Type", "application/json");
        request.timeout = settings.requestTimeout;
        co_await deliverWithOneRetry(client, std::move(request), signalLog(), std::to_string(count) + " usage signals");
    }
};

HttpUsageSignals::HttpUsageSignals(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

// The thread must stop before the members go, because posted handlers and suspended coroutines
// refer to Impl by plain pointer.
HttpUsageSignals::~HttpUsageSignals() { impl_->loop.stop(); }

void HttpUsageSignals::initialize(UsageSignalsConfiguration configuration) {
    asio::post(impl_->context, [impl = impl_.get(), configuration = std::move(configuration)]() mutable {
        if (impl->configuration)
            return;
        try {
            impl->user = clientUser(installationID(impl->settings.installationFile), configuration.salt);
        } catch (const std::exception& error) {
            // Without a kept identifier each run would count as a new user: better a run of one.
            signalLog().error("The installation identifier could not be kept: {}", error.what());
            impl->user = clientUser(UUID::random().uuidString(), configuration.salt);
        }
        // Set last, once `user` is ready and the salt has been read, since moving empties the
        // source.
        impl->configuration = std::move(configuration);
    });
}

void HttpUsageSignals::send(std::string name, Parameters parameters) {
    asio::post(impl_->context,
               [impl = impl_.get(), name = std::move(name), parameters = std::move(parameters)]() mutable {
                   impl->enqueue(std::move(name), std::move(parameters));
               });
}

void HttpUsageSignals::terminate() {
    // A batch already being delivered is not cancelled; only what still waits in the queue is
    // dropped.
    asio::post(impl_->context, [impl = impl_.get()] {
        impl->configuration.reset();
        impl->queue.clear();
        impl->timer.cancel();
    });
}

// Blocks the caller until the queue is sent or dropped, so it must not be called on the client's
// thread, which has to do that work. With two attempts of 10 seconds each, one batch can take
// about 20 seconds.
void HttpUsageSignals::flush() {
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(impl_->context, [impl = impl_.get(), &done] {
        if (!impl->sending && impl->queue.empty()) {
            done.set_value();
            return;
        }
        impl->idleWaiters.push_back([&done] { done.set_value(); });
        // If a sender is already running, this one returns at once and the running one releases
        // the waiter after emptying the queue.
        asio::co_spawn(impl->context, impl->sendQueued(), asio::detached);
    });
    future.wait();
}

// The same installation and salt give the same user in each run; a changed salt turns everyone
// into a new user.
std::string HttpUsageSignals::clientUser(const std::string& installationID, const std::string& salt) {
    return crypto::sha256Hex(installationID + salt);
}

std::string HttpUsageSignals::installationID(const std::filesystem::path& file) {
    if (const auto stored = AtomicFile::readIfPresent(file, 1024)) {
        // Content that does not parse as a UUID falls through and is replaced by a new one.
        if (const auto uuid = UUID::parse(*stored))
            return uuid->uuidString();
    }
    Paths::createPrivateFolder(file.parent_path());
    const std::string made = UUID::random().uuidString();
    AtomicFile::write(file, made);
    return made;
}

std::string HttpUsageSignals::body(const std::vector<std::pair<std::string, Parameters>>& signals,
                                   const UsageSignalsConfiguration& configuration, const std::string& clientUser,
                                   const std::string& sessionID) {
    // Started explicitly as an array, so no signals would encode as [] rather than null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, parameters] : signals)
        list.push_back({{"appID", configuration.appID},
                        {"clientUser", clientUser},
                        {"sessionID", sessionID},
                        {"type", name},
                        {"payload", parameters},
                        {"isTestMode", false}});
    return JsonCoding::encode(list);
}

}  // namespace vistagon
