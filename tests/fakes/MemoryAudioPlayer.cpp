/*
 * Plays sound into memory against a clock: schedule queues blocks, play fixes the start, and
 * render uses up frames to a given instant, noting when each stretch left the player. heard then
 * searches those notes. Samples are interleaved stereo, so one frame is two values. Callbacks run
 * after the lock is released, which lets them call back into the player.
 */
#include "tests/fakes/MemoryAudioPlayer.h"

#include <algorithm>
#include <cmath>

namespace vistagon::test {

namespace {

Clock::Duration framesToDuration(std::int64_t frames) {
    return std::chrono::nanoseconds(frames * 1'000'000'000 / AudioPlayer::sampleRate);
}

std::int64_t framesIn(Clock::Duration duration) {
    // Multiplies before dividing to keep the precision, and rounds down, so a frame counts only
    // once its full time has passed.
    return std::chrono::nanoseconds(duration).count() * AudioPlayer::sampleRate / 1'000'000'000;
}

}  // namespace

MemoryAudioPlayer::MemoryAudioPlayer(const Clock& clock, double presentationLatency)
    : clock_(clock), latency_(presentationLatency) {}

void MemoryAudioPlayer::start() {
    const std::scoped_lock held(lock_);
    if (!startable_)
        throw AudioOutputError("The sound output could not start because it has no device.");
    running_ = true;
}

bool MemoryAudioPlayer::isRunning() const {
    const std::scoped_lock held(lock_);
    return running_;
}

void MemoryAudioPlayer::schedule(std::vector<std::int16_t> samples, Consumed consumed) {
    const std::scoped_lock held(lock_);
    blocks_.push_back(Block{std::move(samples), std::move(consumed)});
}

void MemoryAudioPlayer::play(Clock::Instant instant) {
    const std::scoped_lock held(lock_);
    playRequestedAt_ = instant;
    playing_ = true;
    // An instant already past starts now instead: asked for 999 s at 1000 s, playback counts from
    // 1000 s, while playRequestedAt still reports 999 s.
    playStart_ = std::max(instant, clock_.now());
    playedFrames_ = 0;
}

void MemoryAudioPlayer::stop() {
    std::deque<Block> released;
    {
        const std::scoped_lock held(lock_);
        playing_ = false;
        // Empties the queue under the lock, so blocks scheduled by the callbacks below land in a
        // fresh queue. A block that was partly played is released too.
        released.swap(blocks_);
        frontTaken_ = 0;
    }
    for (auto& block : released)
        block.consumed();
}

double MemoryAudioPlayer::presentationLatency() const { return latency_; }

void MemoryAudioPlayer::setVolume(float volume) {
    const std::scoped_lock held(lock_);
    volume_ = volume;
}

float MemoryAudioPlayer::volume() const {
    const std::scoped_lock held(lock_);
    return volume_;
}

void MemoryAudioPlayer::onConfigurationChange(std::function<void()> handler) {
    const std::scoped_lock held(lock_);
    changed_ = std::move(handler);
}

void MemoryAudioPlayer::render(Clock::Instant until) {
    std::vector<Consumed> finished;
    {
        const std::scoped_lock held(lock_);
        if (!playing_ || !running_ || until <= playStart_)
            return;
        // Frames due since the start, not since the last render. With one block of 100 frames, a
        // render to frame 60 takes 60 and leaves frontTaken_ at 60; a render to frame 150 takes
        // the other 40, finishes the block and passes the last 50 as silence.
        const std::int64_t due = framesIn(until - playStart_);
        while (playedFrames_ < due) {
            if (blocks_.empty()) {
                playedFrames_ = due;  // silence: later blocks start from here
                break;
            }
            auto& block = blocks_.front();
            const auto frames = static_cast<std::int64_t>(block.samples.size() / 2);
            const std::int64_t taken =
                std::min<std::int64_t>(frames - static_cast<std::int64_t>(frontTaken_), due - playedFrames_);
            const auto first = block.samples.begin() + static_cast<std::ptrdiff_t>(frontTaken_ * 2);
            played_.push_back(Played{playStart_ + framesToDuration(playedFrames_),
                                     std::vector<std::int16_t>(first, first + taken * 2)});
            playedFrames_ += taken;
            frontTaken_ += static_cast<std::size_t>(taken);
            if (static_cast<std::int64_t>(frontTaken_) == frames) {
                finished.push_back(std::move(block.consumed));
                blocks_.pop_front();
                frontTaken_ = 0;
            }
        }
    }
    for (auto& consumed : finished)
        consumed();
}

std::optional<std::pair<std::int16_t, std::int16_t>> MemoryAudioPlayer::heard(Clock::Instant instant) const {
    const std::scoped_lock held(lock_);
    // What is heard now left the player one latency earlier: with 0.1 s, the sound heard at 10 s
    // left at 9.9 s.
    const auto leftPlayer =
        instant - std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(latency_));
    // Newest first, so after a restart the latest stretch begun by then decides. Past its end
    // there was silence, and older stretches are not consulted.
    for (auto played = played_.rbegin(); played != played_.rend(); ++played) {
        if (leftPlayer < played->leftPlayer)
            continue;
        const auto index = static_cast<std::size_t>(framesIn(leftPlayer - played->leftPlayer));
        if (index * 2 >= played->samples.size())
            return std::nullopt;
        return std::make_pair(played->samples[index * 2], played->samples[index * 2 + 1]);
    }
    return std::nullopt;
}

// Queued blocks stay and their callbacks do not run. Rendering does nothing until both start and
// play have been called again.
void MemoryAudioPlayer::loseDevice() {
    std::function<void()> changed;
    {
        const std::scoped_lock held(lock_);
        running_ = false;
        playing_ = false;
        changed = changed_;
    }
    if (changed)
        changed();
}

void MemoryAudioPlayer::setStartable(bool startable) {
    const std::scoped_lock held(lock_);
    startable_ = startable;
}

std::size_t MemoryAudioPlayer::scheduledBlocks() const {
    const std::scoped_lock held(lock_);
    return blocks_.size();
}

std::vector<std::size_t> MemoryAudioPlayer::scheduledBlockFrames() const {
    const std::scoped_lock held(lock_);
    std::vector<std::size_t> frames;
    for (const auto& block : blocks_)
        frames.push_back(block.samples.size() / 2);
    return frames;
}

std::optional<Clock::Instant> MemoryAudioPlayer::playRequestedAt() const {
    const std::scoped_lock held(lock_);
    return playRequestedAt_;
}

}  // namespace vistagon::test
