/*
 * Turns the Now Playing item into the values a media-player object publishes, and calls on that
 * object into handler invocations. Going out, state() combines the item with a track id and an
 * artwork URL, and changedProperties() compares two such states. Coming in, run() checks skips,
 * seeks and track changes against the same item flags that commands() publishes, so an action
 * shown as unavailable is also refused. Only TrackIds keeps anything between calls; the functions
 * depend on their arguments alone.
 */
#include "Vistagon/Core/MprisPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/Text.h"

namespace vistagon::MprisPlayer {

namespace {

constexpr std::int64_t microsecondsPerSecond = 1'000'000;

std::int64_t microseconds(double seconds) {
    // Far beyond any video; keeps the conversion defined.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / microsecondsPerSecond);
    // Negative input becomes 0, and the fraction below a microsecond is cut: 1.5 gives 1500000.
    return static_cast<std::int64_t>(std::clamp(seconds, 0.0, limit) * microsecondsPerSecond);
}

}  // namespace

std::string instanceBusName(std::int64_t pid) { return std::string(busName) + ".instance" + std::to_string(pid); }

// With position 10 and a sample taken 2.5 s ago, a playing item stands at 12.5 and a paused one at
// 10; a duration of 12 caps the first at 12.
double elapsedSeconds(const NowPlaying::Item& item, WallTime now) {
    double elapsed = static_cast<double>(item.position);
    if (item.playing) {
        const std::chrono::duration<double> since = now - item.sampledAt;
        elapsed += std::max(since.count(), 0.0);
    }
    if (item.duration)
        elapsed = std::min(elapsed, static_cast<double>(*item.duration));
    return elapsed;
}

std::int64_t positionMicroseconds(const std::optional<NowPlaying::Item>& item, WallTime now) {
    return item ? microseconds(elapsedSeconds(*item, now)) : 0;
}

Commands commands(const std::optional<NowPlaying::Item>& item) {
    if (!item)
        return {};
    // Filled by position in the field order of Commands; all are bools, so a swapped pair would
    // still compile.
    return {true, true, item->seekable, item->hasPrevious, item->hasNext, true};
}

bool sameTrack(const NowPlaying::Item& a, const NowPlaying::Item& b) {
    return a.device == b.device && a.title == b.title && a.artworkSource == b.artworkSource;
}

// The number is not reset with the item, so an id does not come back. Clearing the item forgets
// the track: A, A, none, A gives 1, 1, an empty id, then 2.
std::string TrackIds::idOf(const std::optional<NowPlaying::Item>& item) {
    if (!item) {
        last_.reset();
        return {};
    }
    if (!last_ || !sameTrack(*last_, *item))
        current_ = "/app/norvedal/vistagon/track/" + std::to_string(++number_);
    last_ = item;
    return current_;
}

State state(const std::optional<NowPlaying::Item>& item, const std::string& trackId,
            const std::optional<std::string>& artURL) {
    State published;
    published.commands = commands(item);
    if (!item)
        return published;
    published.playbackStatus = item->playing ? "Playing" : "Paused";
    Metadata metadata{trackId, text::repairedUTF8(item->title), std::nullopt, artURL};
    if (item->duration)
        metadata.lengthMicroseconds = microseconds(static_cast<double>(*item->duration));
    published.metadata = std::move(metadata);
    return published;
}

std::vector<std::string> changedProperties(const State& before, const State& after) {
    std::vector<std::string> names;
    const auto add = [&names](bool changed, const char* name) {
        if (changed)
            names.emplace_back(name);
    };
    add(before.playbackStatus != after.playbackStatus, "PlaybackStatus");
    add(before.metadata != after.metadata, "Metadata");
    add(before.commands.canPlay != after.commands.canPlay, "CanPlay");
    add(before.commands.canPause != after.commands.canPause, "CanPause");
    add(before.commands.canSeek != after.commands.canSeek, "CanSeek");
    add(before.commands.canGoPrevious != after.commands.canGoPrevious, "CanGoPrevious");
    add(before.commands.canGoNext != after.commands.canGoNext, "CanGoNext");
    add(before.commands.canControl != after.commands.canControl, "CanControl");
    return names;
}

bool run(const Call& call, const std::optional<NowPlaying::Item>& item, std::string_view currentTrackId,
         const std::optional<NowPlaying::Handlers>& handlers) {
    if (!item || !handlers)
        return false;
    // An empty handler counts as not run, so the result is true only when something was called.
    const auto invoke = [](const auto& handler, auto... arguments) {
        if (!handler)
            return false;
        handler(arguments...);
        return true;
    };
    // Division truncates toward zero and cannot overflow, whatever the client sends.
    const std::int64_t seconds = call.microseconds / microsecondsPerSecond;
    using Method = Call::Method;
    switch (call.method) {
    case Method::play: return invoke(handlers->setPlaying, true);
    case Method::pause: return invoke(handlers->setPlaying, false);
    case Method::playPause: return invoke(handlers->togglePlayPause);
    case Method::stop: return invoke(handlers->stop);
    case Method::next: return item->hasNext && invoke(handlers->next);
    case Method::previous: return item->hasPrevious && invoke(handlers->previous);
    // An offset under one second truncates to 0 and is dropped: 900000 runs nothing, while
    // -1500000 skips by -1.
    case Method::seek: return item->seekable && seconds != 0 && invoke(handlers->skip, seconds);
    case Method::setPosition:
        // Zero is a valid target here, the start of the track. The emptiness test stops a call
        // without a track id from matching an empty current id.
        return item->seekable && call.trackId == currentTrackId && !currentTrackId.empty()
               && invoke(handlers->seek, seconds);
    }
    return false;
}

}  // namespace vistagon::MprisPlayer
