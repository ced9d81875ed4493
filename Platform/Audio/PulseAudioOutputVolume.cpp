/*
 * Reads, sets and follows the main volume of a PulseAudio output over one connection, made when
 * first needed. The public methods take the loop's lock and hand over to `Impl`, which starts
 * asynchronous requests and waits for their callbacks, giving up the lock meanwhile; the callbacks
 * signal the waiting thread. After `follow`, a lost connection is retried on a timer, and the
 * handler hears of the loss and of the return. The handler can run on the loop's thread, so it
 * must not call back into the public methods: they would wait for answers that this very thread
 * delivers.
 */
#include "Platform/Audio/PulseAudioOutputVolume.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <pulse/pulseaudio.h>

#include "Platform/Audio/detail/PulseAudioLoopLock.h"

namespace vistagon {

namespace {

using detail::PulseAudioLoopLock;

// The longest wait for the sound server: connecting, or one answer.
constexpr pa_usec_t answerLimit = 2 * PA_USEC_PER_SEC;
// How often a lost server is looked for while the volume is followed.
constexpr pa_usec_t retryInterval = PA_USEC_PER_SEC;

// The loudest channel stands for the device, and amplification above the norm is cut to 1:
// channels at 50 % and 80 % give 0.8, one at 150 % gives 1.0.
double levelOf(const pa_cvolume& volume) {
    return std::min(1.0, static_cast<double>(pa_cvolume_max(&volume)) / PA_VOLUME_NORM);
}

}  // namespace

struct PulseAudioOutputVolume::Impl {
    explicit Impl(std::string server) : server(std::move(server)), loop(pa_threaded_mainloop_new()) {
        if (!loop || pa_threaded_mainloop_start(loop) < 0)
            throw std::runtime_error("The output volume could not start its audio thread.");
        api = pa_threaded_mainloop_get_api(loop);
    }

    ~Impl() {
        {
            // The lock covers only the teardown of the timer and the context. It must be released
            // before the loop is stopped, because stopping waits for the loop's thread, which
            // needs the lock to finish.
            const PulseAudioLoopLock held(loop);
            following = false;
            // A pending retry carries a pointer to this object, so it may not outlive it.
            if (retry)
                api->time_free(retry);
            retry = nullptr;
            drop();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Everything below runs with the loop's lock held (callbacks hold it by being on the loop's thread).

    void drop() {
        if (!context)
            return;
        // The callbacks go first: disconnecting changes the context's state, and `onContextState`
        // would take that for a lost server and schedule a retry.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    bool connected() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Starts connecting unless a connection stands or is under way.
    void connect() {
        // A good state covers the stages of connecting as well as ready. A failed or terminated
        // context cannot be used again, so it is dropped and replaced below.
        if (context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return;
        drop();
        context = pa_context_new(api, "Vistagon");
        if (!context)
            return;
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        pa_context_set_subscribe_callback(context, &Impl::onEvent, this);
        // `PA_CONTEXT_NOAUTOSPAWN` keeps the library from starting a server of its own. A null
        // name lets it choose its default server.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
            < 0) {
            drop();
            // Tries again through a timer and not by a direct call, so repeated failures do not
            // recurse.
            lost();
        }
    }

    // Waits (releasing the lock) until `done` holds or the answer limit passed.
    template <typename Condition>
    bool waitFor(Condition done) {
        // Without the timer, a server that never answers would leave the wait asleep for good. The
        // wait wakes at any signal on the loop, including those for other requests, so `done` is
        // tested again each time round.
        bool timedOut = false;
        struct timeval at;
        pa_timeval_add(pa_gettimeofday(&at), answerLimit);
        struct Waiting {
            pa_threaded_mainloop* loop;
            bool* timedOut;
        } waiting{loop, &timedOut};
        pa_time_event* timer = api->time_new(
            api, &at,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto& waiting = *static_cast<Waiting*>(data);
                *waiting.timedOut = true;
                pa_threaded_mainloop_signal(waiting.loop, 0);
            },
            &waiting);
        while (!done() && !timedOut)
            pa_threaded_mainloop_wait(loop);
        // The timer points at locals of this call and must be freed before they go.
        api->time_free(timer);
        // Asked once more, so an answer that came together with the timeout still counts.
        return done();
    }

    bool ensureConnected() {
        connect();
        // A missing or failed context ends the wait too, so a refused connection is reported
        // without sitting out the limit.
        waitFor([this] {
            if (!context)
                return true;
            const auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        return connected();
    }

    // Runs `operation` and waits for its end; false when it could not start or did not end in time.
    bool await(pa_operation* operation) {
        if (!operation)
            return false;
        const bool ended = waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Cancelling keeps the callback from running later, when the query on the caller's stack
        // that it writes to no longer exists.
        if (!ended)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        // An operation also ends when its connection breaks, without an answer. True therefore
        // does not prove success, and `read` and `write` check the fields that their callbacks
        // fill.
        return ended;
    }

    // Takes two requests: the server gives the default sink only by name, and the index and volume
    // come from a lookup of that name.
    std::optional<OutputVolume::Reading> read() {
        if (!ensureConnected())
            return std::nullopt;
        struct Query {
            pa_threaded_mainloop* loop;
            std::optional<std::string> sink;
            std::optional<OutputVolume::Reading> reading;
        } query{loop, std::nullopt, std::nullopt};
        const bool answered = await(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& query = *static_cast<Query*>(data);
                // Copied into a string because the server info is valid only during the callback.
                if (info && info->default_sink_name && *info->default_sink_name)
                    query.sink = info->default_sink_name;
                pa_threaded_mainloop_signal(query.loop, 0);
            },
            &query));
        if (!answered || !query.sink)
            return std::nullopt;
        await(pa_context_get_sink_info_by_name(
            context, query.sink->c_str(),
            [](pa_context*, const pa_sink_info* info, int, void* data) {
                auto& query = *static_cast<Query*>(data);
                // A list callback is called once more with null info at the end; the test keeps
                // that call from disturbing the stored reading.
                if (info)
                    query.reading = OutputVolume::Reading{info->index, levelOf(info->volume)};
                pa_threaded_mainloop_signal(query.loop, 0);
            },
            &query));
        return query.reading;
    }

    std::optional<double> write(std::uint32_t device, double level) {
        if (!ensureConnected())
            return std::nullopt;
        struct Query {
            pa_threaded_mainloop* loop;
            std::optional<pa_cvolume> volume;
            bool written = false;
        } query{loop, std::nullopt, false};
        // The present volume is fetched first because scaling needs the proportions between the
        // channels.
        await(pa_context_get_sink_info_by_index(
            context, device,
            [](pa_context*, const pa_sink_info* info, int, void* data) {
                auto& query = *static_cast<Query*>(data);
                if (info)
                    query.volume = info->volume;
                pa_threaded_mainloop_signal(query.loop, 0);
            },
            &query));
        if (!query.volume)
            return std::nullopt;
        // Every channel moves by the same factor, so the balance stays; a silent device gets the level on all.
        auto volume = *query.volume;
        // Scaling sets the loudest channel to the wanted level: with channels at 100 % and 50 %, a
        // level of 0.5 gives 50 % and 25 %.
        pa_cvolume_scale(&volume, static_cast<pa_volume_t>(std::lround(level * PA_VOLUME_NORM)));
        await(pa_context_set_sink_volume_by_index(
            context, device, &volume,
            [](pa_context*, int success, void* data) {
                auto& query = *static_cast<Query*>(data);
                query.written = success != 0;
                pa_threaded_mainloop_signal(query.loop, 0);
            },
            &query));
        if (!query.written)
            return std::nullopt;
        // Computed from the volume that was sent, without a second query to the device.
        return levelOf(volume);
    }

    void follow(std::function<void()> handler) {
        if (following)
            return;
        following = true;
        changed = std::move(handler);
        // A connection made earlier by `read` or `write` has already passed its ready state, so it
        // is subscribed here. Otherwise `onContextState` subscribes once the connection is ready,
        // and also calls the handler.
        if (connected()) {
            ready = true;
            subscribe();
        } else {
            connect();
        }
    }

    // A subscription belongs to its context, so it is made anew after a reconnect. The outcome is
    // not awaited, since this can run on the loop's thread, which must not wait for itself.
    void subscribe() {
        ++subscribed;
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
        if (auto* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    // The server went or could not be reached: tell once, and look for it again in a while.
    void lost() {
        if (!following)
            return;
        // Clearing `ready` first keeps later failed retries silent until a connection has stood
        // again.
        if (ready) {
            ready = false;
            if (changed)
                changed();
        }
        // One failure can lead here more than once; a timer already set is enough.
        if (retry)
            return;
        struct timeval at;
        pa_timeval_add(pa_gettimeofday(&at), retryInterval);
        retry = api->time_new(
            api, &at,
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
                auto& impl = *static_cast<Impl*>(data);
                api->time_free(event);
                // Cleared before connecting, because a connection that fails at once calls `lost`,
                // which sets the next timer only when none is pending.
                impl.retry = nullptr;
                impl.connect();
            },
            this);
    }

    static void onContextState(pa_context* context, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && impl.following) {
            impl.ready = true;
            impl.subscribe();
            // What was missed while the server was away.
            if (impl.changed)
                impl.changed();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The stages of connecting match neither branch and only signal the waiting thread.
            // Failed and terminated contexts end up here.
            impl.lost();
        }
        pa_threaded_mainloop_signal(impl.loop, 0);
    }

    // The kind of event is not passed on, so the handler has to read the volume again to learn
    // what changed.
    static void onEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        if (impl.following && impl.changed)
            impl.changed();
    }

    std::string server;
    pa_threaded_mainloop* loop;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    bool following = false;
    /// Followed and connected: a loss is told.
    bool ready = false;
    std::function<void()> changed;
    pa_time_event* retry = nullptr;
    // Counts the subscriptions requested so far, so it rises by one with each reconnect while
    // following.
    std::size_t subscribed = 0;
};

PulseAudioOutputVolume::PulseAudioOutputVolume(std::string server) : impl_(std::make_unique<Impl>(std::move(server))) {}

// Defined here, where `Impl` is complete, as the `unique_ptr` needs for deleting it.
PulseAudioOutputVolume::~PulseAudioOutputVolume() = default;

std::optional<OutputVolume::Reading> PulseAudioOutputVolume::read() {
    const PulseAudioLoopLock held(impl_->loop);
    return impl_->read();
}

std::optional<double> PulseAudioOutputVolume::write(std::uint32_t device, double level) {
    const PulseAudioLoopLock held(impl_->loop);
    return impl_->write(device, level);
}

void PulseAudioOutputVolume::follow(std::function<void()> changed) {
    const PulseAudioLoopLock held(impl_->loop);
    impl_->follow(std::move(changed));
}

std::size_t PulseAudioOutputVolume::subscriptions() const {
    const PulseAudioLoopLock held(impl_->loop);
    return impl_->subscribed;
}

}  // namespace vistagon
