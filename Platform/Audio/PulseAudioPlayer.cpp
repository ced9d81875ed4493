#include "Platform/Audio/PulseAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "Platform/Audio/detail/PulseAudioLoopLock.h"

namespace vistagon {

namespace {

using detail::PulseAudioLoopLock;

constexpr pa_sample_spec format{PA_SAMPLE_S16LE, AudioPlayer::sampleRate, AudioPlayer::channels};
constexpr std::size_t bytesPerFrame = 4;
// How long connecting to the server and opening the stream may take.
constexpr pa_usec_t connectLimit = 5 * PA_USEC_PER_SEC;
// The stream's whole latency (the server halves it between its buffer and the device): short, so a reset takes effect
// soon. The start instant does not depend on it: it is worked out from the write index and the measured latency.
constexpr pa_usec_t targetBuffer = 100 * PA_USEC_PER_MSEC;

}  // namespace

struct PulseAudioPlayer::Impl {
    struct Block {
        std::vector<std::int16_t> samples;
        Consumed consumed;
    };

    explicit Impl(std::string server) : server(std::move(server)), loop(pa_threaded_mainloop_new()) {
        if (!loop || pa_threaded_mainloop_start(loop) < 0)
            throw AudioOutputError("The sound output could not start its audio thread.");
    }

    ~Impl() {
        {
            const PulseAudioLoopLock held(loop);
            closeConnection();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Everything below runs with the loop's lock held (callbacks hold it by being on the loop's thread).

    void closeConnection() {
        ready = false;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    [[noreturn]] void failStart(const std::string& cause) {
        closeConnection();
        throw AudioOutputError(fmt::format("The sound output could not start: {}.", cause));
    }

    // Waits (releasing the lock) until `done` holds or the connect limit passed; false on time-out.
    template <typename Condition>
    bool waitFor(Condition done) {
        timedOut = false;
        pa_time_event* timer = pa_context_rttime_new(context, pa_rtclock_now() + connectLimit, &Impl::onTimeout, this);
        while (!done() && !timedOut)
            pa_threaded_mainloop_wait(loop);
        if (timer)
            pa_threaded_mainloop_get_api(loop)->time_free(timer);
        return done();
    }

    void start() {
        closeConnection();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Vistagon");
        if (!context)
            failStart("the sound server’s client could not be made");
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            failStart(fmt::format("no sound server answered ({})", pa_strerror(pa_context_errno(context))));
        const auto contextSettled = [this] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
                   || pa_context_get_state(context) == PA_CONTEXT_READY;
        };
        if (!waitFor(contextSettled) || pa_context_get_state(context) != PA_CONTEXT_READY)
            failStart(fmt::format("no sound server answered ({})", pa_strerror(pa_context_errno(context))));

        stream = pa_stream_new(context, "Listening to the TV", &format, nullptr);
        if (!stream)
            failStart(fmt::format("the sound server refused the stream ({})", pa_strerror(pa_context_errno(context))));
        pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
        pa_stream_set_write_callback(stream, &Impl::onWrite, this);
        pa_stream_set_moved_callback(stream, &Impl::onMoved, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetBuffer, &format));
        // Playing never pauses for an underrun: the stream's clock keeps pace with the picture, and sound that comes
        // too late is skipped rather than delaying all that follows.
        attributes.prebuf = 0;
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        pa_cvolume level;
        pa_cvolume_set(&level, format.channels, pa_sw_volume_from_linear(volume));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                                          | PA_STREAM_ADJUST_LATENCY);
        writtenFrames = 0;
        firstFrame.reset();
        // Full volume is left to the server (its own default for new streams), anything else is set.
        if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, volume == 1.0f ? nullptr : &level, nullptr)
            < 0)
            failStart(fmt::format("the sound server refused the stream ({})", pa_strerror(pa_context_errno(context))));
        const auto streamSettled = [this] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_stream_get_state(stream) == PA_STREAM_READY;
        };
        if (!waitFor(streamSettled) || pa_stream_get_state(stream) != PA_STREAM_READY)
            failStart(fmt::format("the sound server refused the stream ({})", pa_strerror(pa_context_errno(context))));
        ready = true;
        // A sink that has just woken may take a long first helping and then wait; a play placed against the
        // latency of that moment would start late. The engine is running once the server asks again.
        const auto requestsAtStart = requests;
        waitFor([this, requestsAtStart] { return requests > requestsAtStart + 1; });
    }

    bool running() const {
        return ready && context && pa_context_get_state(context) == PA_CONTEXT_READY && stream
               && pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    // The connection was lost or the stream moved: what played is gone.
    void lost() {
        if (!ready)
            return;
        ready = false;
        if (changed)
            changed();
    }

    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        impl.timedOut = true;
        pa_threaded_mainloop_signal(impl.loop, 0);
    }

    static void onContextState(pa_context* context, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            impl.lost();
        pa_threaded_mainloop_signal(impl.loop, 0);
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            impl.lost();
        pa_threaded_mainloop_signal(impl.loop, 0);
    }

    static void onMoved(pa_stream*, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        // The stream plays on, on the new device; its latency and clock are another's now.
        if (impl.changed && impl.ready)
            impl.changed();
    }

    static void onWrite(pa_stream* stream, std::size_t requested, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        impl.fill(stream, requested);
        ++impl.requests;
        pa_threaded_mainloop_signal(impl.loop, 0);
    }

    // Writes what the server asks for: silence before the first frame of a play, then the blocks, then silence.
    void fill(pa_stream* target, std::size_t requested) {
        while (requested >= bytesPerFrame) {
            void* buffer = nullptr;
            std::size_t size = requested;
            if (pa_stream_begin_write(target, &buffer, &size) < 0 || !buffer) {
                return;
            }
            size -= size % bytesPerFrame;
            if (size == 0) {
                pa_stream_cancel_write(target);
                return;
            }
            auto* out = static_cast<std::int16_t*>(buffer);
            std::size_t frames = size / bytesPerFrame;
            std::size_t at = 0;
            while (at < frames) {
                if (playing && silenceAhead > 0) {
                    const auto quiet = std::min<std::size_t>(static_cast<std::size_t>(silenceAhead), frames - at);
                    std::fill_n(out + at * 2, quiet * 2, std::int16_t{0});
                    silenceAhead -= static_cast<std::int64_t>(quiet);
                    at += quiet;
                    continue;
                }
                if (!playing || blocks.empty()) {
                    std::fill_n(out + at * 2, (frames - at) * 2, std::int16_t{0});
                    break;
                }
                auto& block = blocks.front();
                if (awaitingFirstFrame) {
                    firstFrame = writeIndex(target) + static_cast<std::int64_t>(at);
                    awaitingFirstFrame = false;
                }
                const std::size_t available = block.samples.size() / 2 - frontTaken;
                const std::size_t taken = std::min(available, frames - at);
                std::memcpy(out + at * 2, block.samples.data() + frontTaken * 2, taken * bytesPerFrame);
                frontTaken += taken;
                at += taken;
                if (frontTaken * 2 == block.samples.size()) {
                    auto consumed = std::move(block.consumed);
                    blocks.pop_front();
                    frontTaken = 0;
                    if (consumed)
                        consumed();
                }
            }
            if (pa_stream_write(target, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            writtenFrames += static_cast<std::int64_t>(frames);
            requested -= size;
        }
    }

    // The frame the next write lands on, in the server's count (it moves the write index on when the stream ran
    // dry), or in ours while the timing info is being renewed.
    std::int64_t writeIndex(pa_stream* target) const {
        const pa_timing_info* timing = pa_stream_get_timing_info(target);
        if (timing && !timing->write_index_corrupt)
            return timing->write_index / static_cast<std::int64_t>(bytesPerFrame);
        return writtenFrames;
    }

    std::optional<double> latency() const {
        pa_usec_t usec = 0;
        int negative = 0;
        if (!stream || pa_stream_get_latency(stream, &usec, &negative) < 0)
            return std::nullopt;
        const double seconds = static_cast<double>(usec) / PA_USEC_PER_SEC;
        return negative ? -seconds : seconds;
    }

    std::string server;
    pa_threaded_mainloop* loop;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool ready = false;
    bool timedOut = false;
    float volume = 1.0f;
    std::function<void()> changed;

    std::deque<Block> blocks;
    std::size_t frontTaken = 0;
    bool playing = false;
    std::int64_t silenceAhead = 0;
    bool awaitingFirstFrame = false;
    std::int64_t writtenFrames = 0;
    std::optional<std::int64_t> firstFrame;
    std::uint64_t requests = 0;
};

PulseAudioPlayer::PulseAudioPlayer(std::string server) : impl_(std::make_unique<Impl>(std::move(server))) {}

PulseAudioPlayer::~PulseAudioPlayer() = default;

void PulseAudioPlayer::start() {
    const PulseAudioLoopLock held(impl_->loop);
    impl_->start();
}

bool PulseAudioPlayer::isRunning() const {
    const PulseAudioLoopLock held(impl_->loop);
    return impl_->running();
}

void PulseAudioPlayer::schedule(std::vector<std::int16_t> samples, Consumed consumed) {
    const PulseAudioLoopLock held(impl_->loop);
    impl_->blocks.push_back(Impl::Block{std::move(samples), std::move(consumed)});
}

void PulseAudioPlayer::play(Clock::Instant instant) {
    const PulseAudioLoopLock held(impl_->loop);
    // The next frame written is heard one stream latency from now, so the first frame of the play leaves the player
    // at `instant` after that many frames of silence.
    const double ahead = std::chrono::duration<double>(instant - ContinuousClock::now()).count();
    impl_->silenceAhead = std::max<std::int64_t>(0, std::llround(ahead * sampleRate));
    impl_->playing = true;
    impl_->awaitingFirstFrame = true;
}

void PulseAudioPlayer::stop() {
    std::deque<Impl::Block> released;
    {
        const PulseAudioLoopLock held(impl_->loop);
        impl_->playing = false;
        impl_->silenceAhead = 0;
        impl_->awaitingFirstFrame = false;
        impl_->frontTaken = 0;
        released.swap(impl_->blocks);
    }
    for (auto& block : released)
        if (block.consumed)
            block.consumed();
}

double PulseAudioPlayer::presentationLatency() const {
    const PulseAudioLoopLock held(impl_->loop);
    return impl_->latency().value_or(0.0);
}

void PulseAudioPlayer::setVolume(float volume) {
    const PulseAudioLoopLock held(impl_->loop);
    impl_->volume = volume;
    if (!impl_->running())
        return;
    pa_cvolume level;
    pa_cvolume_set(&level, format.channels, pa_sw_volume_from_linear(volume));
    if (auto* operation = pa_context_set_sink_input_volume(impl_->context, pa_stream_get_index(impl_->stream), &level,
                                                           nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseAudioPlayer::onConfigurationChange(std::function<void()> handler) {
    const PulseAudioLoopLock held(impl_->loop);
    impl_->changed = std::move(handler);
}

std::optional<Clock::Instant> PulseAudioPlayer::firstFrameHeardAt() const {
    const PulseAudioLoopLock held(impl_->loop);
    if (!impl_->firstFrame || !impl_->running())
        return std::nullopt;
    pa_usec_t played = 0;
    if (pa_stream_get_time(impl_->stream, &played) < 0)
        return std::nullopt;
    // Stream time is the position of the frame heard now, counted from the stream's first frame.
    const double frameTime = static_cast<double>(*impl_->firstFrame) / sampleRate;
    const double ahead = frameTime - static_cast<double>(played) / PA_USEC_PER_SEC;
    return ContinuousClock::now() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(ahead));
}

std::optional<double> PulseAudioPlayer::playedSeconds() const {
    const PulseAudioLoopLock held(impl_->loop);
    pa_usec_t played = 0;
    if (!impl_->running() || pa_stream_get_time(impl_->stream, &played) < 0)
        return std::nullopt;
    return static_cast<double>(played) / PA_USEC_PER_SEC;
}

std::optional<std::uint32_t> PulseAudioPlayer::streamIndex() const {
    const PulseAudioLoopLock held(impl_->loop);
    if (!impl_->running())
        return std::nullopt;
    return pa_stream_get_index(impl_->stream);
}

}  // namespace vistagon
