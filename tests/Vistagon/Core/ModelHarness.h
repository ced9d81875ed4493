#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingModelReports.h"
#include "tests/support/PostingExecutor.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A television model on a manual clock, its stores in a temporary folder, its reports recorded. The engine runs on
/// `io`; the main executor is `io` too, or a posting queue that is no io_context. Everything runs on the test's
/// thread, by `run` and `settle`, except the pool's jobs.
class ModelHarness {
public:
    struct Options {
        /// The main executor is a posting queue instead of `io`.
        bool postingMain = false;
        std::optional<TelevisionsModel::Storage::Endpoint> server;
        double monitorInterval = 5.0;
        /// A phone remote beside the model, which the model publishes to; its server listens on loopback (a free
        /// port) and runs on `io`.
        bool phoneRemote = false;

        static Options posting(bool postingMain) {
            Options options;
            options.postingMain = postingMain;
            return options;
        }
    };

    ModelHarness() : ModelHarness(Options{}) {}
    explicit ModelHarness(Options options) : options_(std::move(options)) {
        defaults = std::make_shared<Defaults>(folder / "defaults.json");
        history = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", clock);
        sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
        streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
        choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
        if (options_.phoneRemote) {
            PhoneRemote::ServerSettings settings;
            settings.port = 0;
            settings.address = "127.0.0.1";
            settings.name = "Test Box";
            phone = std::make_shared<PhoneRemote>(
                PhoneRemote::Services{mainExecutor(), io.get_executor(), defaults, &clock, &reports, settings});
        }
        makeModel();
    }

    ~ModelHarness() {
        if (phone)
            run(phone->stop());
        stopModel();
        model.reset();
        phone.reset();
        settle();
        pool.shutdown();
        settle();
    }

    /// A model created anew on the same stores, as after a restart.
    void makeModel() {
        if (model) {
            stopModel();
            model.reset();
            settle();
        }
        TelevisionsModel::Storage storage;
        storage.history = history;
        storage.sessions = sessions;
        storage.streams = streams;
        storage.choices = choices;
        storage.preferences = defaults;
        storage.server = options_.server;
        storage.monitorInterval = options_.monitorInterval;
        storage.findsCastDevices = false;
        TelevisionsModel::Services services{mainExecutor(), io.get_executor(), &pool, &clock, &reports};
        services.phoneRemote = phone.get();
        model = std::make_unique<TelevisionsModel>(storage, services);
    }

    boost::asio::any_io_executor mainExecutor() {
        if (options_.postingMain)
            return PostingExecutor(queue);
        return io.get_executor();
    }

    /// Runs `operation` on the main executor until it ends, moving the clock on in steps of `step` whenever
    /// nothing else is ready; returns its value or rethrows. `cancel`, when given, is emitted once `cancelWhen`
    /// holds.
    template <typename T>
    T run(boost::asio::awaitable<T> operation, Clock::Duration step = std::chrono::milliseconds(250)) {
        return runCancellable(std::move(operation), {}, step);
    }

    template <typename T>
    T runCancellable(boost::asio::awaitable<T> operation, std::function<bool()> cancelWhen,
                     Clock::Duration step = std::chrono::milliseconds(250)) {
        bool done = false;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        boost::asio::cancellation_signal cancel;
        bool cancelled = false;
        auto handler = [&](std::exception_ptr error, auto... result) {
            failure = error;
            if constexpr (!std::is_void_v<T>) {
                if (!error)
                    value.emplace(std::move(result)...);
            }
            done = true;
        };
        if constexpr (std::is_void_v<T>)
            boost::asio::co_spawn(
                mainExecutor(), std::move(operation),
                boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) { handler(error); }));
        else
            boost::asio::co_spawn(
                mainExecutor(), std::move(operation),
                boost::asio::bind_cancellation_slot(
                    cancel.slot(), [&](std::exception_ptr error, T result) { handler(error, result); }));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done) {
            if (std::chrono::steady_clock::now() > giveUp)
                throw std::runtime_error("the operation did not end in time");
            if (cancelWhen && !cancelled && cancelWhen()) {
                cancelled = true;
                boost::asio::post(mainExecutor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
            }
            if (turn() > 0)
                continue;
            io.restart();
            if (io.run_one_for(std::chrono::milliseconds(5)) > 0 || queue.size() > 0)
                continue;
            if (clock.pendingSleeps() > 0)
                clock.advance(step);
        }
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }

    /// Starts `operation` on the main executor without waiting for it.
    void start(boost::asio::awaitable<void> operation) {
        boost::asio::co_spawn(mainExecutor(), std::move(operation), boost::asio::detached);
    }

    /// Runs every ready handler, without moving the clock.
    void settle() {
        for (int round = 0; round < 100; ++round)
            if (turn() == 0)
                return;
    }

    /// Moves the clock on and runs what became ready.
    void advance(Clock::Duration duration) {
        clock.advance(duration);
        settle();
    }

    /// Settles, then waits in real time (for pool jobs) until `condition` holds.
    bool settleUntil(const std::function<bool()>& condition) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            if (turn() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TemporaryFolder folder;
    boost::asio::io_context io;
    PostingQueue queue;
    ManualClock clock;
    ThreadPool pool{2};
    RecordingModelReports reports;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<PlaybackResumeStore> history;
    std::shared_ptr<TelevisionSessions> sessions;
    std::shared_ptr<RecentStreams> streams;
    std::shared_ptr<TrackChoices> choices;
    /// With `Options::phoneRemote` only.
    std::shared_ptr<PhoneRemote> phone;
    std::unique_ptr<TelevisionsModel> model;

private:
    std::size_t turn() {
        std::size_t ran = queue.runQueued();
        io.restart();
        ran += io.poll();
        return ran;
    }

    /// Stops the model's server, then the model's own work, as its owner does before it goes.
    void stopModel() {
        if (!model)
            return;
        if (auto server = model->running.get()) {
            model->running.set(nullptr);
            run(runOn(io.get_executor(), stopping(server)));
        }
        run(model->stop());
    }

    static boost::asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) {
        co_await server->stop();
    }

    Options options_;
};

}  // namespace vistagon::test
