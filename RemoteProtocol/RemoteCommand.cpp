/*
 * Turns the phone's commands, and the subtitle, scope and sleep timer choices, into JSON objects
 * and back. Writing puts the case's tag under "type" first and then adds that case's values beside
 * it; reading takes the tag first and lets it decide which keys are required. For `RemoteCommand`
 * the number of a `Kind` ties everything together: it is the variant's index, the position in the
 * tag table and the value the switches test, so these orders must stay equal. Readers assign their
 * target only after the values have been read, so a throw leaves it as it was.
 */
#include "RemoteProtocol/RemoteCommand.h"

#include <fmt/format.h>

#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

using namespace JsonCoding;
using detail::requireTag;
using detail::tagged;

// ---- Subtitle choice ----

void to_json(Json& json, const RemoteSubtitleChoice& choice) {
    // The last branch takes whatever is neither `Automatic` nor `Off`, so a further alternative
    // needs its own branch before it: without an `id` it would not compile, and with one it would
    // be written as "track".
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, RemoteSubtitleChoice::Automatic>) {
                json = tagged("automatic");
            } else if constexpr (std::is_same_v<Case, RemoteSubtitleChoice::Off>) {
                json = tagged("off");
            } else {
                json = tagged("track");
                json["id"] = value.id;
            }
        },
        choice.value);
}

// The "id" is read only under the tag "track"; beside "automatic" or "off" it is ignored like any
// other unknown key.
void from_json(const Json& json, RemoteSubtitleChoice& choice) {
    const auto tag = requireTag(json);
    if (tag == "automatic")
        choice = RemoteSubtitleChoice::automatic();
    else if (tag == "off")
        choice = RemoteSubtitleChoice::off();
    else if (tag == "track")
        choice = RemoteSubtitleChoice::track(requireInt(json, "id"));
    else
        throw UnknownTypeError(tag);
}

// ---- Track scope ----

namespace {
// One table serves both directions, so a scope's written and accepted names cannot drift apart.
// Its size is spelled out and has to grow with the enum.
constexpr detail::RawValues<RemoteTrackScope, 2> scopes{{{
    {RemoteTrackScope::video, "video"},
    {RemoteTrackScope::folder, "folder"},
}}};
}  // namespace

std::string_view rawValue(RemoteTrackScope scope) { return scopes.raw(scope); }
std::optional<RemoteTrackScope> trackScopeFromRaw(std::string_view text) { return scopes.find(text); }
void to_json(Json& json, RemoteTrackScope scope) { json = rawValue(scope); }
void from_json(const Json& json, RemoteTrackScope& scope) { scope = scopes.require(json, "track scope"); }

// ---- Sleep timer ----

void to_json(Json& json, const RemoteSleepTimer& timer) {
    // A null result from `get_if` means the timer is an `EndOfVideo`, which has no date to write.
    // The date of an `At` goes out in whole seconds, so a timer with a fraction of a second does
    // not compare equal after a round trip.
    if (const auto* at = std::get_if<RemoteSleepTimer::At>(&timer.value)) {
        json = tagged("at");
        json["date"] = encodeIso8601(at->date);
    } else {
        json = tagged("endOfVideo");
    }
}

void from_json(const Json& json, RemoteSleepTimer& timer) {
    const auto tag = requireTag(json);
    if (tag == "at")
        timer = RemoteSleepTimer::at(detail::requireDate(json, "date"));
    else if (tag == "endOfVideo")
        timer = RemoteSleepTimer::endOfVideo();
    else
        throw UnknownTypeError(tag);
}

// ---- Commands ----

namespace {

using Kind = RemoteCommand::Kind;

// Position is meaning here: each tag stands at the number of its `Kind`, as "seek" at 4 for
// `Kind::seek`. Swapping two rows would still compile but send one command under the other's name.
constexpr std::array<std::string_view, 19> kindTags{
    "play",
    "pause",
    "resume",
    "stop",
    "seek",
    "skip",
    "next",
    "previous",
    "setVolume",
    "setMuted",
    "enqueue",
    "removeFromQueue",
    "moveInQueue",
    "clearQueue",
    "setSleepTimer",
    "setSleepTimerAtEndOfVideo",
    "cancelSleepTimer",
    "chooseTracks",
    "showMedia",
};

// The values each case carries, beside its "type".
void writeValues(Json& json, const RemoteCommand::Value& value) {
    // Cases without values, such as `Pause`, match no branch and add nothing to the object. A new
    // case that does carry values also compiles without a branch, and its values would then be
    // silently left out, so extend this chain together with `readValues`.
    std::visit(
        [&](const auto& each) {
            using Case = std::decay_t<decltype(each)>;
            if constexpr (std::is_same_v<Case, command::Play>) {
                json["videoID"] = each.videoID;
                json["fromStart"] = each.fromStart;
            } else if constexpr (std::is_same_v<Case, command::Seek>) {
                json["to"] = detail::number(each.to);
            } else if constexpr (std::is_same_v<Case, command::Skip>) {
                json["by"] = detail::number(each.by);
            } else if constexpr (std::is_same_v<Case, command::SetVolume>) {
                json["level"] = each.level;
            } else if constexpr (std::is_same_v<Case, command::SetMuted>) {
                json["muted"] = each.muted;
            } else if constexpr (std::is_same_v<Case, command::Enqueue>) {
                json["videoIDs"] = each.videoIDs;
            } else if constexpr (std::is_same_v<Case, command::RemoveFromQueue>) {
                json["index"] = each.index;
            } else if constexpr (std::is_same_v<Case, command::MoveInQueue>) {
                json["from"] = each.from;
                json["to"] = each.to;
            } else if constexpr (std::is_same_v<Case, command::SetSleepTimer>) {
                json["minutes"] = each.minutes;
            } else if constexpr (std::is_same_v<Case, command::ChooseTracks>) {
                // An empty `audio` leaves the key out instead of writing null; the reader takes
                // the missing key as empty again. "subtitles" is a nested tagged object, while
                // "scope" is a bare string.
                detail::putIfPresent(json, "audio", each.audio);
                json["subtitles"] = detail::encodeValue(each.subtitles);
                json["scope"] = rawValue(each.scope);
            } else if constexpr (std::is_same_v<Case, command::ShowMedia>) {
                json["mediaIDs"] = each.mediaIDs;
            }
        },
        value);
}

// Mirrors `writeValues` key for key. The numbers are passed on as read, with no range applied here
// to a level, an index or minutes.
RemoteCommand::Value readValues(Kind kind, const Json& json) {
    switch (kind) {
    case Kind::play:
        // `fromStart` is the one flag that may be missing, and then counts as false, although
        // `writeValues` puts it in every "play".
        return command::Play{requireString(json, "videoID"), requireBoolIfPresent(json, "fromStart").value_or(false)};
    case Kind::pause: return command::Pause{};
    case Kind::resume: return command::Resume{};
    case Kind::stop: return command::Stop{};
    case Kind::seek: return command::Seek{requireDouble(json, "to")};
    case Kind::skip: return command::Skip{requireDouble(json, "by")};
    case Kind::next: return command::Next{};
    case Kind::previous: return command::Previous{};
    case Kind::setVolume: return command::SetVolume{requireInt(json, "level")};
    case Kind::setMuted: return command::SetMuted{requireBool(json, "muted")};
    case Kind::enqueue: return command::Enqueue{requireStringList(requireMember(json, "videoIDs"))};
    case Kind::removeFromQueue: return command::RemoveFromQueue{requireInt(json, "index")};
    // Braces evaluate from left to right, so when both keys are missing the error is the one for
    // "from".
    case Kind::moveInQueue: return command::MoveInQueue{requireInt(json, "from"), requireInt(json, "to")};
    case Kind::clearQueue: return command::ClearQueue{};
    case Kind::setSleepTimer: return command::SetSleepTimer{requireInt(json, "minutes")};
    case Kind::setSleepTimerAtEndOfVideo: return command::SetSleepTimerAtEndOfVideo{};
    case Kind::cancelSleepTimer: return command::CancelSleepTimer{};
    case Kind::chooseTracks:
        return command::ChooseTracks{requireIntIfPresent(json, "audio"),
                                     detail::require<RemoteSubtitleChoice>(json, "subtitles"),
                                     detail::require<RemoteTrackScope>(json, "scope")};
    case Kind::showMedia: return command::ShowMedia{requireStringList(requireMember(json, "mediaIDs"))};
    }
    // Reached only by a number outside the enum. The switch has no default, which lets the
    // compiler warn about a kind that was added without a case.
    throw DecodingError("The command is not known.");
}

}  // namespace

const std::array<Kind, 19>& RemoteCommand::allKinds() {
    // Built once, on the first call, and shared afterwards. Casting the indexes works because the
    // enum starts at 0 and has no gaps.
    static const auto all = [] {
        std::array<Kind, 19> kinds{};
        for (std::size_t index = 0; index < kinds.size(); ++index)
            kinds[index] = static_cast<Kind>(index);
        return kinds;
    }();
    return all;
}

std::string_view rawValue(Kind kind) { return kindTags[static_cast<std::size_t>(kind)]; }

// Exact, case-sensitive search whose position is the answer: "skip" is found at 5, which is
// `Kind::skip`. An empty result is what `from_json` turns into `UnknownTypeError`.
std::optional<Kind> commandKindFromRaw(std::string_view tag) {
    for (std::size_t index = 0; index < kindTags.size(); ++index)
        if (kindTags[index] == tag)
            return static_cast<Kind>(index);
    return std::nullopt;
}

// A newly added kind falls under the default and counts as controlling the TV until it is listed
// here.
bool controlsTelevision(Kind kind) {
    switch (kind) {
    case Kind::enqueue:
    case Kind::removeFromQueue:
    case Kind::moveInQueue:
    case Kind::clearQueue:
    case Kind::setSleepTimer:
    case Kind::setSleepTimerAtEndOfVideo:
    case Kind::cancelSleepTimer: return false;
    default: return true;
    }
}

void to_json(Json& json, const RemoteCommand& command) {
    // The tag has to come first, because this assignment replaces the whole value and would wipe
    // out keys written earlier. A `MoveInQueue` from 3 to 0 ends as
    // {"from":3,"to":0,"type":"moveInQueue"}.
    json = tagged(rawValue(command.kind()));
    writeValues(json, command.value);
}

void from_json(const Json& json, RemoteCommand& command) {
    const auto tag = requireTag(json);
    const auto kind = commandKindFromRaw(tag);
    // Checked before any value is read, so an unknown command is reported by its tag and not by a
    // key it happens to lack.
    if (!kind)
        throw UnknownTypeError(tag);
    command.value = readValues(*kind, json);
}

void to_json(Json& json, const RemoteLibraryCommand& command) {
    // `get` fits while `MarkWatched` is the sole alternative; with a second one it would throw for
    // that case, and a visit would be needed.
    const auto& mark = std::get<RemoteLibraryCommand::MarkWatched>(command.value);
    json = tagged("markWatched");
    json["videoID"] = mark.videoID;
    json["watched"] = mark.watched;
}

void from_json(const Json& json, RemoteLibraryCommand& command) {
    const auto tag = requireTag(json);
    if (tag != "markWatched")
        throw UnknownTypeError(tag);
    command.value = RemoteLibraryCommand::MarkWatched{requireString(json, "videoID"), requireBool(json, "watched")};
}

}  // namespace vistagon::remote
