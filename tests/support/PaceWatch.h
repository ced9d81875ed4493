#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Clock.h"

// Whether a PulseAudio stream kept real time while a test measured it; free of GoogleTest, for benchmarks too.
namespace vistagon::test {

// Timing can be checked only while the sound plays in real time. A sound server starved of processor time (a machine
// busy with other work) plays late or in bursts, and that is no fault of ours; so a test that measures real time
// watches the stream beside it, every few milliseconds, and a check counts only when the watch saw what it relies on.
//   A check against our clock relies on the stream's clock running at one steady offset from ours (a stalled server
//   thread holds it back, one that catches up moves it on); a check within the recording relies only on the stream
//   never running dry (a stream whose writes come late plays silence, and what follows it late). Both rely on the
//   stream's buffer never running low.
enum class Measured { againstOurClock, withinTheRecording };

class PaceWatch {
public:
    explicit PaceWatch(const PulseAudioPlayer& player) : player_(player), thread_([this] { watch(); }) {}
    ~PaceWatch() {
        watching_ = false;
        thread_.join();
    }
    PaceWatch(const PaceWatch&) = delete;
    PaceWatch& operator=(const PaceWatch&) = delete;

    /// Nothing while the stream kept the pace that `measured` relies on since the watch began; otherwise what it did.
    std::optional<std::string> missedPace(Measured measured) const {
        const std::lock_guard lock(mutex_);
        if (samples_.size() < 2)
            return "the stream's clock could not be read";
        const auto offset = [](const Sample& sample) {
            return sample.played - std::chrono::duration<double>(sample.at.time_since_epoch()).count();
        };
        double lowest = offset(samples_.front());
        double highest = lowest;
        double lowestBuffer = samples_.front().latency;
        for (const auto& sample : samples_) {
            lowest = std::min(lowest, offset(sample));
            highest = std::max(highest, offset(sample));
            lowestBuffer = std::min(lowestBuffer, sample.latency);
        }
        const bool steady = highest - lowest <= clockWander;
        if (lowestBuffer >= bufferFloor && (steady || measured == Measured::withinTheRecording))
            return std::nullopt;
        return fmt::format("over {:.2f} s the stream's clock moved {:.1f} ms against ours and its buffer fell to "
                           "{:.1f} ms",
                           std::chrono::duration<double>(samples_.back().at - samples_.front().at).count(),
                           (highest - lowest) * 1000, lowestBuffer * 1000);
    }

private:
    struct Sample {
        Clock::Instant at;
        double played;
        double latency;
    };
    static constexpr auto period = std::chrono::milliseconds(2);
    // A stream that keeps pace stays within a millisecond or two of our clock over these windows.
    static constexpr double clockWander = 0.0025;
    static constexpr double bufferFloor = 0.010;

    void watch() {
        auto next = std::chrono::steady_clock::now();
        while (watching_) {
            const auto played = player_.playedSeconds();
            const auto latency = player_.presentationLatency();
            const auto at = ContinuousClock::now();
            if (played) {
                const std::lock_guard lock(mutex_);
                samples_.push_back({at, *played, latency});
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    const PulseAudioPlayer& player_;
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    std::atomic<bool> watching_{true};
    std::thread thread_;
};

}  // namespace vistagon::test
