// "set_volume" and "seek".
#include "Vistagon/MCP/MCPSession.h"

#include <algorithm>
#include <limits>

#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

using Json = nlohmann::json;

namespace {

// A level or position plus a step the client chose: a sum past 64 bits stands at the end it ran past, and is then
// clamped like any other value out of range.
std::int64_t saturatingSum(std::int64_t base, std::int64_t step) {
    // The builtin reports a sum that doesn't fit instead of wrapping. Two values can only overflow
    // when they share a sign, so the sign of step alone tells which end was passed: base 40 with
    // the largest 64-bit step gives the maximum.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(base, step, &sum))
        return step > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

// Reads the level, applies mute, then the level, and reads the TV again, so the answer carries
// what the TV reports and not what was asked for.
asio::awaitable<Json> MCPSession::setVolume(const Json& arguments, const Television& television) {
    if (!television.supportsVolume())
        throw MCPError("This TV does not offer volume control over the network.");
    // The level before the call is the base of a change and of the rise limit, even when the TV is muted next.
    const auto before = co_await television.volume();
    if (const auto mute = MCPArguments::boolean(arguments, "mute"))
        co_await television.setMuted(*mute);

    // Stays empty for a call that only mutes, and then no level is sent. When both are given,
    // change wins over level.
    std::optional<std::int64_t> target;
    if (const auto change = MCPArguments::integer(arguments, "change"))
        target = saturatingSum(before.level, *change);
    else if (const auto level = MCPArguments::integer(arguments, "level"))
        target = *level;
    else if (MCPArguments::argument("mute", arguments) == nullptr)
        throw MCPError("Provide level (0\u2013100), change (for example -5 or 10), or mute (true or false).");

    bool limited = false;
    if (target) {
        // The range is applied before the rise limit: from level 20, a change of -50 gives -30 and
        // is sent as 0. A target of 150 becomes 100, and the note is added only if 100 still
        // exceeds the limit.
        std::int64_t level = std::clamp<std::int64_t>(*target, 0, 100);
        const std::int64_t highest = saturatingSum(before.level, volumeRiseLimit);
        if (level > highest) {
            level = highest;
            limited = true;
        }
        co_await television.setVolume(level);
    }

    const auto after = co_await television.volume();
    Json result = {{"television", MCPResultObjects::displayText(television.displayName())},
                   {"volume", after.level},
                   {"muted", after.muted}};
    if (limited)
        result["note"] =
            "Volume rises by at most " + std::to_string(volumeRiseLimit) + " per call. Ask again to go higher.";
    co_return result;
}

asio::awaitable<Json> MCPSession::seek(const Json& arguments, const Television& television) {
    // This copy is used after the suspensions below, so one call stays with one server even if
    // running_ is changed meanwhile.
    auto server = running_;
    if (!server)
        throw MCPError("Play a local video through this MCP session before seeking.");
    std::optional<std::int64_t> target;
    // A relative offset wins over time and needs the TV's current position as its base.
    if (const auto offset = MCPArguments::integer(arguments, "offset_seconds")) {
        const auto playback = co_await television.playback();
        if (!playback.positionSeconds)
            throw MCPError("The TV did not report its current position.");
        // A step back past the start lands on it: position 10 with offset -30 gives -20, hence 0.
        // No upper bound is applied here.
        target = std::max<std::int64_t>(0, saturatingSum(*playback.positionSeconds, *offset));
    } else if (const auto seconds = MCPArguments::integer(arguments, "time")) {
        target = *seconds;
    } else if (const auto time = MCPArguments::string(arguments, "time")) {
        target = PlaybackTime::parse(*time);
    }
    if (!target)
        throw MCPError("Provide time as H:MM:SS, MM:SS, or seconds, or provide offset_seconds.");
    // The status is fetched after the seek, and its position is then replaced by the one the seek
    // returned.
    const auto position = co_await server->seek(television, *target);
    auto result = co_await status(television);
    result["position_seconds"] = position;
    co_return result;
}

}  // namespace vistagon
