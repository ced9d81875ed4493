#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "Platform/Audio/AudioPlayer.h"
#include "RemoteProtocol/ListeningOutput.h"

namespace vistagon::remote {

/// Plays a listening session's sound on the computer's audio output: keeps the received PCM as bytes, hands at most
/// 0.3 s of it to the engine's player in 0.05 s blocks, and starts the player so that the first frame is heard at an
/// exact instant. Callers only take a short lock and queue work on the output's audio strand; nothing waits for it.
/// Work queued before a `reset` does nothing afterwards (each piece carries the generation it was queued under).
class EngineListeningOutput final : public ListeningOutput, public std::enable_shared_from_this<EngineListeningOutput> {
public:
    /// Most frames handed to the player at a time (0.3 s); the rest stays as bytes, where a shift can still move it.
    static constexpr std::int64_t mostScheduledFrames = 14400;
    /// Frames in one block handed to the player (0.05 s).
    static constexpr std::int64_t blockFrames = 2400;

    /// Starts `engine` with the given volume; throws `AudioOutputError` when it cannot. `audio` is the executor the
    /// output's serial audio work runs on (a strand is made on it); `clock` is the continuous clock of `start`.
    static std::shared_ptr<EngineListeningOutput> make(std::shared_ptr<AudioPlayer> engine, Clock& clock,
                                                       boost::asio::any_io_executor audio, float volume = 1.0f);
    /// Queues stopping the player and the engine.
    ~EngineListeningOutput() override;

    void reset() override;
    void enqueue(std::string_view frames) override;
    void shift(double seconds) override;
    void start(Clock::Instant instant) override;
    double bufferedSeconds() const override;
    bool stopped() const override;
    /// The last known state; when it is false a restart of the engine is queued.
    bool running() const override;

private:
    EngineListeningOutput(std::shared_ptr<AudioPlayer> engine, Clock& clock, boost::asio::any_io_executor audio);

    // On the audio strand only.
    bool current(std::uint64_t generation) const;
    bool ensureRunning();
    void schedulePending(std::uint64_t generation);
    void consumed(std::uint64_t generation, std::int64_t frames);
    void configurationChanged();
    /// Posts `work` on the audio strand for this output, if it still exists then.
    template <typename Work>
    void onAudio(Work work) const;

    std::shared_ptr<AudioPlayer> engine_;
    Clock& clock_;
    boost::asio::strand<boost::asio::any_io_executor> audio_;

    mutable std::mutex lock_;
    std::int64_t bufferedFrames_ = 0;
    bool interrupted_ = false;
    bool started_ = false;
    bool running_ = false;
    std::uint64_t generation_ = 0;

    // On the audio strand: the bytes not yet handed to the player start at `pendingStart_`.
    std::string pending_;
    std::size_t pendingStart_ = 0;
    std::int64_t scheduledFrames_ = 0;
};

}  // namespace vistagon::remote
