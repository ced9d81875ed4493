/*
 * Buffers PCM bytes and feeds them to the audio engine in short blocks. Callers' methods update
 * the counters and flags under `lock_` at once, then post the engine and byte work to the strand,
 * so `bufferedSeconds` can run ahead of what the strand has done. On the strand, `enqueue` fills
 * `pending_`, `schedulePending` hands blocks to the engine, and each block's completion comes back
 * through `consumed`, which schedules more. `reset` raises `generation_`, which makes work and
 * completions queued earlier drop out when they compare their own number.
 */
#include "RemoteProtocol/EngineListeningOutput.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/asio/post.hpp>

#include "RemoteProtocol/ListeningFormat.h"
#include "RemoteProtocol/ListeningLog.h"
#include "RemoteProtocol/TelevisionClock.h"

namespace vistagon::remote {

namespace asio = boost::asio;

namespace {
constexpr std::int64_t bytesPerFrame = ListeningFormat::bytesPerFrame;
}  // namespace

std::shared_ptr<EngineListeningOutput> EngineListeningOutput::make(std::shared_ptr<AudioPlayer> engine, Clock& clock,
                                                                   asio::any_io_executor audio, float volume) {
    // `new` because the constructor is private. The callback is set here and not in the
    // constructor, since it needs a weak pointer, which exists only once a `shared_ptr` owns the
    // object; a strong one would form a cycle with the engine.
    std::shared_ptr<EngineListeningOutput> output(
        new EngineListeningOutput(std::move(engine), clock, std::move(audio)));
    output->engine_->setVolume(volume);
    std::weak_ptr<EngineListeningOutput> weak = output;
    output->engine_->onConfigurationChange([weak] {
        if (auto self = weak.lock())
            self->configurationChanged();
    });
    output->engine_->start();
    const std::scoped_lock held(output->lock_);
    // Reached only when `start` didn't throw.
    output->running_ = true;
    return output;
}

EngineListeningOutput::EngineListeningOutput(std::shared_ptr<AudioPlayer> engine, Clock& clock,
                                             asio::any_io_executor audio)
    : engine_(std::move(engine)), clock_(clock), audio_(asio::make_strand(std::move(audio))) {}

EngineListeningOutput::~EngineListeningOutput() {
    engine_->onConfigurationChange({});
    // Posted directly, since `onAudio` would find the weak pointer expired. The captured pointer
    // keeps the engine alive until it has stopped.
    asio::post(audio_, [engine = engine_] { engine->stop(); });
}

template <typename Work>
void EngineListeningOutput::onAudio(Work work) const {
    // Holds the output weakly, so queued work doesn't prolong its life. The `const_cast` lets the
    // const method `running` queue a restart; `make` creates the object non-const.
    asio::post(audio_, [weak = std::weak_ptr<const EngineListeningOutput>(weak_from_this()), work = std::move(work)] {
        if (auto self = weak.lock())
            work(const_cast<EngineListeningOutput&>(*self));
    });
}

bool EngineListeningOutput::current(std::uint64_t generation) const {
    // `generation_` changes on callers' threads, so even the strand needs the lock to read it.
    const std::scoped_lock held(lock_);
    return generation == generation_;
}

void EngineListeningOutput::reset() {
    std::uint64_t generation = 0;
    {
        const std::scoped_lock held(lock_);
        // Raised under the same lock that clears the count, so a completion from before the reset
        // can't lower the new count.
        generation = ++generation_;
        bufferedFrames_ = 0;
        interrupted_ = false;
        started_ = false;
    }
    onAudio([generation](EngineListeningOutput& self) {
        // The player stops even when a later reset came meanwhile; its released blocks report with an old generation.
        self.engine_->stop();
        if (!self.current(generation))
            return;
        self.pending_.clear();
        self.pendingStart_ = 0;
        self.scheduledFrames_ = 0;
        self.ensureRunning();
    });
}

void EngineListeningOutput::enqueue(std::string_view frames) {
    std::uint64_t generation = 0;
    {
        const std::scoped_lock held(lock_);
        // Counted before the strand has the bytes, so a caller sees its own frames in
        // `bufferedSeconds` right away.
        bufferedFrames_ += static_cast<std::int64_t>(frames.size()) / bytesPerFrame;
        generation = generation_;
    }
    // Copies the bytes, since the view may no longer be valid when the strand gets to them.
    onAudio([generation, bytes = std::string(frames)](EngineListeningOutput& self) {
        if (!self.current(generation))
            return;
        self.pending_.append(bytes);
        self.schedulePending(generation);
    });
}

void EngineListeningOutput::schedulePending(std::uint64_t generation) {
    // The limit is tested before each block: six full blocks of 2400 frames reach 14400 and end
    // the loop until `consumed` lowers the count.
    while (scheduledFrames_ < mostScheduledFrames && pendingStart_ < pending_.size()) {
        const std::size_t taken = std::min<std::size_t>(blockFrames * bytesPerFrame, pending_.size() - pendingStart_);
        const std::int64_t frames = static_cast<std::int64_t>(taken) / bytesPerFrame;
        // A partial last frame is dropped with its block.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * ListeningFormat::channels);
        const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data() + pendingStart_);
        // Joins little-endian byte pairs: 0x00, 0x80 becomes 0x8000, which is -32768. Reading
        // through `unsigned char` keeps a low byte of 0x80 or more from sign-extending into the
        // high one.
        for (std::size_t index = 0; index < samples.size(); ++index)
            samples[index] = static_cast<std::int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
        pendingStart_ += taken;
        // `pendingStart_` has already moved on, so a leftover shorter than a frame ends the loop
        // without scheduling an empty block.
        if (frames == 0)
            continue;
        scheduledFrames_ += frames;
        // The completion only queues `consumed` on the strand, because `scheduledFrames_` and
        // `pending_` are used without a lock there.
        engine_->schedule(std::move(samples), [weak = weak_from_this(), generation, frames] {
            if (auto self = weak.lock())
                self->onAudio(
                    [generation, frames](EngineListeningOutput& output) { output.consumed(generation, frames); });
        });
    }
    // Bytes handed on are dropped in one move once they are the larger part, not block by block.
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ > pending_.size() / 2) {
        pending_.erase(0, pendingStart_);
        pendingStart_ = 0;
    }
}

void EngineListeningOutput::consumed(std::uint64_t generation, std::int64_t frames) {
    if (!current(generation))
        return;
    scheduledFrames_ -= frames;
    {
        const std::scoped_lock held(lock_);
        // Clamped, since a skip in `shift` may have taken off more frames than were still pending.
        bufferedFrames_ = std::max<std::int64_t>(0, bufferedFrames_ - frames);
    }
    schedulePending(generation);
}

// A positive value skips ahead by dropping pending bytes; a negative one puts silence in front of
// them. Blocks already handed to the engine stay as they are. At 48000 frames a second, -0.01 s
// adds 480 frames of silence.
void EngineListeningOutput::shift(double seconds) {
    if (!std::isfinite(seconds))
        return;
    const std::int64_t frames = std::llround(std::abs(seconds) * ListeningFormat::sampleRate);
    std::uint64_t generation = 0;
    {
        const std::scoped_lock held(lock_);
        bufferedFrames_ = std::max<std::int64_t>(0, seconds > 0 ? bufferedFrames_ - frames : bufferedFrames_ + frames);
        generation = generation_;
    }
    onAudio([generation, frames, skip = seconds > 0](EngineListeningOutput& self) {
        if (!self.current(generation))
            return;
        const auto bytes = static_cast<std::size_t>(frames * bytesPerFrame);
        if (skip) {
            // Skips no further than the end of the pending bytes.
            self.pendingStart_ += std::min(bytes, self.pending_.size() - self.pendingStart_);
        } else if (bytes <= self.pendingStart_) {
            // The space of bytes already handed on is reused: stepping back over it and zeroing it
            // gives the silence without moving the rest.
            self.pendingStart_ -= bytes;
            std::fill_n(self.pending_.begin() + static_cast<std::ptrdiff_t>(self.pendingStart_), bytes, '\0');
        } else {
            // Too little used space in front, so it is dropped and the silence inserted at the
            // beginning.
            self.pending_.erase(0, self.pendingStart_);
            self.pending_.insert(0, bytes, '\0');
            self.pendingStart_ = 0;
        }
        self.schedulePending(generation);
    });
}

void EngineListeningOutput::start(Clock::Instant instant) {
    std::uint64_t generation = 0;
    {
        const std::scoped_lock held(lock_);
        started_ = true;
        generation = generation_;
    }
    onAudio([generation, instant](EngineListeningOutput& self) {
        if (!self.current(generation))
            return;
        if (!self.ensureRunning()) {
            const std::scoped_lock held(self.lock_);
            // Makes `stopped` report true until the next `reset`.
            self.interrupted_ = true;
            return;
        }
        const double latency = self.engine_->presentationLatency();
        const auto now = self.clock_.now();
        const double delay = std::max(0.0, secondsBetween(now, instant) - latency);
        self.engine_->play(now + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delay)));
    });
}

double EngineListeningOutput::bufferedSeconds() const {
    const std::scoped_lock held(lock_);
    return static_cast<double>(bufferedFrames_) / ListeningFormat::sampleRate;
}

bool EngineListeningOutput::stopped() const {
    const std::scoped_lock held(lock_);
    if (interrupted_)
        return true;
    // Before `start`, an engine that isn't running doesn't count as stopped.
    return started_ && !running_;
}

bool EngineListeningOutput::running() const {
    {
        const std::scoped_lock held(lock_);
        if (running_)
            return true;
    }
    onAudio([](EngineListeningOutput& self) { self.ensureRunning(); });
    return false;
}

// Called on the strand. A failed start is logged instead of escaping the posted work, and the
// engine is then asked again, so `running_` holds its actual state.
bool EngineListeningOutput::ensureRunning() {
    if (!engine_->isRunning()) {
        try {
            engine_->start();
        } catch (const std::exception& error) {
            ListeningLog::logger().error("The audio engine didn’t start: {}", error.what());
        }
    }
    const bool running = engine_->isRunning();
    const std::scoped_lock held(lock_);
    running_ = running;
    return running;
}

void EngineListeningOutput::configurationChanged() {
    {
        const std::scoped_lock held(lock_);
        // Stays set even when the restart queued below succeeds; `reset` clears it, so the session
        // must begin again from there.
        interrupted_ = true;
        running_ = false;
    }
    ListeningLog::logger().notice("The audio output changed");
    onAudio([](EngineListeningOutput& self) { self.ensureRunning(); });
}

}  // namespace vistagon::remote
