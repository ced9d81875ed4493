/*
 * Turns one typed line into a call on the intents' actions, the media keys or the phone remote's
 * handlers, and prints the outcome as JSON. The command picks a helper that reads the remaining
 * words from the shared stream, so each word is consumed once and in order. The intent and key
 * helpers answer with an empty optional for words they don't know, which the caller turns into a
 * usage error, while the phone helper throws that error itself. After a handled command the Now
 * Playing snapshot is printed too, so the effect on the model shows up next to the result.
 */
#include "tools/vistagon-dev/ModelFrontEnds.h"

#include <filesystem>
#include <optional>

#include "Platform/Paths.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "tools/vistagon-dev/CommandWords.h"

namespace vistagon::dev {

const char* const frontEndHelp =
    "intent play FILE|continue|transport togglePause|stop|next|volume LEVEL|sleep MINUTES|end|off | key "
    "play|pause|toggle|stop|skip SECONDS|seek SECONDS|previous|next | phone frame SECONDS ID|FILE|volumes|host";

namespace {

using Json = JsonCoding::Json;
using Kind = TelevisionsModel::MediaKey::Kind;

// Yields an empty string once the line is used up, which matches none of the known words, so a
// missing argument ends in the same usage error as an unknown one.
std::string word(std::istringstream& words) {
    std::string next;
    words >> next;
    return next;
}

// With no item the whole value is null. With one, every key is present, and an unknown duration or
// missing artwork appears as null rather than being left out.
Json itemJson(const std::optional<NowPlaying::Item>& item) {
    if (!item)
        return nullptr;
    Json json{{"device", item->device},   {"title", item->title},       {"position", item->position},
              {"playing", item->playing}, {"seekable", item->seekable}, {"hasPrevious", item->hasPrevious},
              {"hasNext", item->hasNext}};
    json["duration"] = item->duration ? Json(*item->duration) : Json();
    json["artwork"] = item->artworkSource ? Json(item->artworkSource->description()) : Json();
    return json;
}

// An empty result means "no timer", not a parse error: "off" gives nullopt, "end" the end-of-video
// timer, and "30" a timer of 30 minutes counted from the current wall clock.
std::optional<SleepTimer> sleepTimerOf(const std::string& value) {
    if (value == "off")
        return std::nullopt;
    if (value == "end")
        return SleepTimer::endOfVideo();
    return SleepTimer::minutes(wholeNumber(value), SystemClock::shared().wallNow());
}

/// The action an "intent" line names; nothing for an unknown one.
std::optional<boost::asio::awaitable<std::string>> intentAction(std::istringstream& words, IntentActions& actions) {
    const auto action = word(words);
    // The rest of the line is the path, so it may contain blanks; a relative one is resolved
    // against the tool's working directory.
    if (action == "play")
        return actions.play(std::filesystem::absolute(restOfLine(words)));
    if (action == "continue")
        return actions.continueWatching();
    if (action == "transport") {
        const auto transport = word(words);
        if (transport == "togglePause")
            return actions.transport(IntentActions::Transport::togglePause);
        if (transport == "stop")
            return actions.transport(IntentActions::Transport::stop);
        if (transport == "next")
            return actions.transport(IntentActions::Transport::next);
        return std::nullopt;
    }
    if (action == "volume")
        return actions.setVolume(wholeNumber(restOfLine(words)));
    if (action == "sleep")
        return actions.setSleepTimer(sleepTimerOf(restOfLine(words)));
    return std::nullopt;
}

std::optional<TelevisionsModel::MediaKey> keyOf(std::istringstream& words) {
    const auto key = word(words);
    if (key == "play")
        return TelevisionsModel::MediaKey{Kind::play};
    if (key == "pause")
        return TelevisionsModel::MediaKey{Kind::pause};
    if (key == "toggle")
        return TelevisionsModel::MediaKey{Kind::togglePlayPause};
    if (key == "stop")
        return TelevisionsModel::MediaKey{Kind::stop};
    // Skip and seek are the two keys that carry a number: "skip 30" becomes {Kind::skip, 30},
    // while the others leave the second member at its default.
    if (key == "skip")
        return TelevisionsModel::MediaKey{Kind::skip, wholeNumber(restOfLine(words))};
    if (key == "seek")
        return TelevisionsModel::MediaKey{Kind::seek, wholeNumber(restOfLine(words))};
    if (key == "previous")
        return TelevisionsModel::MediaKey{Kind::previous};
    if (key == "next")
        return TelevisionsModel::MediaKey{Kind::next};
    return std::nullopt;
}

asio::awaitable<Json> phoneResult(std::istringstream& words, PhoneRemote& remote, TelevisionsModel& model) {
    const auto handler = word(words);
    if (handler == "frame") {
        // A phone id, or a library file (which may hold blanks) the tool turns into its id.
        const auto seconds = wholeNumber(word(words));
        const auto video = restOfLine(words);
        // Text starting with "v-" is passed on as an id. Anything else is made absolute and
        // canonical before the id is derived from it, so "phone frame 90 Films/a b.mkv" asks for
        // second 90 of that file. A file in the working directory whose own name starts with "v-"
        // has to be written as "./v-...".
        const auto id = video.starts_with("v-")
                            ? video
                            : PhoneRemote::videoID(Paths::canonicalPath(std::filesystem::absolute(video)));
        auto asking = remote.frameHandler(id, seconds);
        const auto frame = co_await std::move(asking);
        // A missing frame is a normal answer with null bytes; otherwise the size is reported, not
        // the image data.
        co_return frame ? Json{{"id", id}, {"bytes", frame->size()}} : Json{{"id", id}, {"bytes", nullptr}};
    }
    if (handler == "volumes") {
        auto reading = remote.volumeHandler();
        // The handler has to finish first, because the levels are then read from the model's
        // volumeByDevice and not from the handler's own result.
        co_await std::move(reading);
        auto volumes = Json::object();
        for (const auto& [device, volume] : model.volumeByDevice.get())
            volumes[device] = {{"level", volume.level}, {"muted", volume.muted}};
        co_return volumes;
    }
    if (handler == "host") {
        const auto host = remote.hostHandler();
        co_return host ? Json(*host) : Json();
    }
    throw UserError(std::string("Use ") + frontEndHelp + ".");
}

}  // namespace

asio::awaitable<bool> performFrontEndCommand(const std::string& command, std::istringstream& words, AppCore& core,
                                             TelevisionsModel& model, const std::function<void(const Json&)>& print) {
    if (command == "intent") {
        // The words are parsed outside the try block, so a usage error reaches the caller and only
        // an IntentFailure raised while the action is awaited is printed as a "failure" line.
        auto action = intentAction(words, core.intentActions());
        if (!action)
            throw UserError(std::string("Use ") + frontEndHelp + ".");
        try {
            const auto sentence = co_await std::move(*action);
            print({{"command", command}, {"result", sentence}});
        } catch (const IntentFailure& failure) {
            print({{"command", command}, {"failure", failure.message()}});
        }
        // A timer set here fires as the application's would.
        model.startLoop("sleepTimers", model.runSleepTimers());
    } else if (command == "key") {
        const auto key = keyOf(words);
        if (!key)
            throw UserError(std::string("Use ") + frontEndHelp + ".");
        // No task means the key press started nothing, which is reported as "nothing". A task is
        // waited for, so the snapshot printed below is taken after its work.
        const auto task = model.pressMediaKey(*key);
        if (task)
            co_await task->wait();
        print({{"command", command}, {"result", task ? "sent" : "nothing"}});
    } else if (command == "phone") {
        auto result = co_await phoneResult(words, core.phoneRemote(), model);
        print({{"command", command}, {"result", std::move(result)}});
    } else {
        // Returns before the snapshot is printed, so the caller can offer the line to another
        // handler without stray output.
        co_return false;
    }
    print({{"nowPlaying", itemJson(model.nowPlayingSnapshot())}});
    co_return true;
}

}  // namespace vistagon::dev
