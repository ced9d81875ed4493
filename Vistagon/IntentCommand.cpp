/*
 * Turns the words after "--intent" into a call on the session bus, and the reply into printed
 * text, a notification body and an exit status. `run` drives it: `parse` takes off a closing
 * "--notify" and leaves the verb to `requestOf`, and a valid request goes to `send`, which makes
 * the call. Replies, bus failures and wrong command lines all end as an `Outcome`, so printing and
 * notifying happen in one place. A wrong command line skips `send`, so no intent goes out for it.
 */
#include "Vistagon/IntentCommand.h"

#include <charconv>
#include <ostream>
#include <system_error>

#include "Platform/DesktopNotifications.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Vistagon/Core/Intents/IntentsBusNames.h"
#include "Vistagon/Core/Intents/SleepTimerChoice.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon::IntentCommand {

namespace {

constexpr const char* usageLine =
    "Usage: Vistagon --intent play [FILE] | continue | next | pause | stop | volume LEVEL "
    "| sleep [CHOICE] | videos [WORDS…] [--notify]\n";

std::string chooseAnIntent() {
    return localized("Choose an intent: play, continue, next, pause, stop, volume, sleep or videos.");
}

std::string chooseASleepTimer() {
    std::string choices;
    for (std::size_t index = 0; index < allSleepTimerChoices.size(); ++index) {
        // The last gap gets " or " and the earlier ones a comma: three choices a, b and c read "a,
        // b or c".
        if (index > 0)
            choices += index + 1 == allSleepTimerChoices.size() ? " or " : ", ";
        choices += rawValue(allSleepTimerChoices[index]);
    }
    return localized("Choose a sleep timer: {}.", choices);
}

/// The level of a whole number from 0 to 100 written in decimal digits alone.
std::optional<std::int32_t> volumeLevel(const std::string& word) {
    std::int32_t level = 0;
    // `from_chars` stops at the first character that is not part of the number and reports no
    // error, so the end must be compared too: "50%" reads 50 but stops at "%" and is refused.
    // "101" and "-5" parse fully and fail the range test.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), level);
    if (error != std::errc() || end != word.data() + word.size() || word.empty() || word.front() == '+' || level < 0
        || level > 100)
        return std::nullopt;
    return level;
}

/// The id of a file named on the command line: absolute from the current folder, its bytes kept.
std::string fileIdentifier(const std::string& word, const std::filesystem::path& currentFolder) {
    // The path is only joined, not normalised or looked up: "../a.mkv" from "/films/new" becomes
    // "/films/new/../a.mkv".
    std::filesystem::path file(word);
    // An empty word stays empty, and a relative one without a current folder stays relative: the application then
    // says that no such video is in the library.
    if (!word.empty() && file.is_relative() && !currentFolder.empty())
        file = currentFolder / file;
    return Paths::storedText(file);
}

// `notify` keeps its default here; `parse` sets it afterwards for requests and usage errors alike.
Request intent(const char* member, std::vector<SessionBus::Argument> arguments = {},
               Request::Answer answer = Request::Answer::sentence) {
    return {member, std::move(arguments), answer};
}

// Matches the first word exactly, letter case included. Each branch that recognises its verb
// returns, so the last line is reached only by an unknown verb.
std::variant<Request, UsageError> requestOf(const std::vector<std::string>& words,
                                            const std::filesystem::path& currentFolder) {
    if (words.empty())
        return UsageError{chooseAnIntent()};
    const auto& verb = words.front();
    // The empty case has returned above, so stepping one past `begin()` is valid.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    struct Plain {
        const char* verb;
        const char* member;
    };
    // The verbs without arguments.
    for (const auto& [name, member] :
         {Plain{"continue", IntentsBus::continueWatching}, Plain{"next", IntentsBus::playNextEpisode},
          Plain{"pause", IntentsBus::pauseOrResume}, Plain{"stop", IntentsBus::stopTV}}) {
        if (verb != name)
            continue;
        if (!rest.empty())
            return UsageError{localized("Provide nothing after {}.", verb)};
        return intent(member);
    }
    if (verb == "play") {
        // The answer kind makes `send` take two steps: ask for a video, then play the one that
        // comes back.
        if (rest.empty())
            return intent(IntentsBus::chooseVideo, {}, Request::Answer::chosenVideo);
        if (rest.size() > 1)
            return UsageError{localized("Provide one video file to play.")};
        return intent(IntentsBus::playVideo, {fileIdentifier(rest.front(), currentFolder)});
    }
    if (verb == "volume") {
        // A wrong count of words and a bad number both leave `level` empty, so "volume", "volume
        // 10 20" and "volume loud" get the same sentence.
        const auto level = rest.size() == 1 ? volumeLevel(rest.front()) : std::nullopt;
        if (!level)
            return UsageError{localized("Provide a volume level from 0 to 100.")};
        return intent(IntentsBus::setTVVolume, {*level});
    }
    if (verb == "sleep") {
        // No word means `thirty`, one word is looked up and may be unknown, and two or more are
        // refused without a lookup.
        const auto choice = rest.empty()       ? std::optional(SleepTimerChoice::thirty)
                            : rest.size() == 1 ? sleepTimerChoice(rest.front())
                                               : std::nullopt;
        if (!choice)
            return UsageError{chooseASleepTimer()};
        return intent(IntentsBus::setSleepTimer, {std::string(rawValue(*choice))});
    }
    if (verb == "videos") {
        if (rest.empty())
            return intent(IntentsBus::suggestedVideos, {}, Request::Answer::videos);
        std::string text;
        // The words "blue" and "sky" become "blue sky". The separator depends on the text so far,
        // so empty leading words add no space.
        for (const auto& word : rest)
            text += (text.empty() ? "" : " ") + word;
        // Command-line words can hold arbitrary bytes, while a D-Bus string must be valid UTF-8.
        return intent(IntentsBus::findVideos, {text::repairedUTF8(text)}, Request::Answer::videos);
    }
    return UsageError{chooseAnIntent()};
}

/// What the command prints and returns.
struct Outcome {
    // `videosOutcome` relies on this default: it fills in the texts and leaves the status alone.
    int status = succeeded;
    /// Printed on standard output when the status is `succeeded`, else on standard error.
    std::string text;
    /// The notification's body; empty: none.
    std::string notice;
};

// Serves both a missing bus connection and a bus that finds or starts no owner for the name.
Outcome unreachable() {
    const auto sentence = localized("Vistagon is not running. Open it and try again.");
    return {unavailable, sentence, sentence};
}

// Sorts failures by error name, the application's own two first. A cancelled intent has no notice,
// so "--notify" shows nothing for it, while the other failures use one sentence for both the print
// and the notice.
Outcome failureOutcome(const SessionBus::Failure& failure) {
    if (failure.name == IntentsBus::cancelled)
        return {failed, failure.message, {}};
    if (failure.name == IntentsBus::failure)
        return {failed, failure.message, failure.message};
    // The bus answers so for a caller whose peer left without answering: the application ended or crashed.
    if (failure.name == "org.freedesktop.DBus.Error.NoReply" || failure.name.empty()) {
        const auto sentence = localized("Vistagon ended before answering.");
        return {unavailable, sentence, sentence};
    }
    // The name has no owner, or the bus could not start one. The prefix covers the whole Spawn
    // family, such as Spawn.ExecFailed.
    if (failure.name == "org.freedesktop.DBus.Error.ServiceUnknown"
        || failure.name == "org.freedesktop.DBus.Error.NameHasNoOwner"
        || failure.name.starts_with("org.freedesktop.DBus.Error.Spawn."))
        return unreachable();
    // An empty name was handled above, so falling back to the name always leaves something to
    // print.
    auto sentence = failure.message.empty() ? failure.name : failure.message;
    return {failed, sentence, sentence};
}

// The status is `failed` and not `unavailable`, because the application did answer.
Outcome unexpectedAnswer() {
    const auto sentence = localized("Vistagon gave an answer this command does not understand.");
    return {failed, sentence, sentence};
}

/// The one string a reply holds, if it holds just that.
const std::string* onlyString(const nlohmann::json& values) {
    // The size test must come first, since `front()` on an empty array is undefined. The returned
    // pointer leads into `values` and is good only while that reply is unchanged.
    if (values.size() != 1 || !values.front().is_string())
        return nullptr;
    return values.front().get_ptr<const std::string*>();
}

// Expects one array of three-string entries: file, title, folder. A single malformed entry
// discards the whole list, including lines already built. An empty array is a success with nothing
// to print or show; titles A and B give two printed lines and the notice "A", line break, "B".
Outcome videosOutcome(const nlohmann::json& values) {
    if (values.size() != 1 || !values.front().is_array())
        return unexpectedAnswer();
    Outcome outcome;
    for (const auto& video : values.front()) {
        if (!video.is_array() || video.size() != 3 || !video[0].is_string() || !video[1].is_string()
            || !video[2].is_string())
            return unexpectedAnswer();
        const auto title = video[1].get<std::string>();
        // The file as its bytes, so that the line can be handed back to "play".
        outcome.text += Paths::fromStoredText(video[0].get<std::string>()).native() + "\t" + title + "\t"
                        + video[2].get<std::string>() + "\n";
        outcome.notice += (outcome.notice.empty() ? "" : "\n") + title;
    }
    return outcome;
}

// Makes one call, or two for `chosenVideo`, and translates the last reply. Failures are sorted out
// before any value is read.
Outcome send(const Request& request, SessionBus& bus) {
    if (!bus.connected())
        return unreachable();
    auto call = [&](const char* member, std::vector<SessionBus::Argument> arguments) {
        return bus.call({IntentsBus::name, IntentsBus::path, IntentsBus::interface, member, std::move(arguments)});
    };
    auto reply = call(request.member.c_str(), request.arguments);
    // If the chooser's call itself failed, this block does nothing and the failure test below
    // reports it.
    if (request.answer == Request::Answer::chosenVideo) {
        if (const auto* values = std::get_if<nlohmann::json>(&reply)) {
            const auto* chosen = onlyString(*values);
            if (!chosen)
                return unexpectedAnswer();
            // "" is the chooser cancelled or closed: as a cancelled intent, nothing is played or shown.
            if (chosen->empty())
                return {failed, localized("No video was chosen."), {}};
            // `chosen` points into `reply`. The call finishes before its result is assigned, so
            // the text lasts long enough, but neither `chosen` nor `values` may be used after this
            // line.
            reply = call(IntentsBus::playVideo, {*chosen});
        }
    }
    if (const auto* failure = std::get_if<SessionBus::Failure>(&reply))
        return failureOutcome(*failure);
    // `std::get` throws when the variant holds something else, so the failure test has to stay
    // above it.
    const auto& values = std::get<nlohmann::json>(reply);
    if (request.answer == Request::Answer::videos)
        return videosOutcome(values);
    // Plain intents and the second call of `chosenVideo` both end here, each with a single
    // sentence.
    const auto* sentence = onlyString(values);
    if (!sentence)
        return unexpectedAnswer();
    // An empty sentence is an empty dialog: nothing to print or show.
    return {succeeded, sentence->empty() ? std::string() : *sentence + "\n", *sentence};
}

}  // namespace

// "--notify" counts only as the last word: "stop --notify" is accepted, while "--notify stop" is
// an unknown verb. It is removed before the verb is read, so "stop" does not see it as a surplus
// word and "play --notify" still opens the chooser.
std::variant<Request, UsageError> parse(const std::vector<std::string>& words,
                                        const std::filesystem::path& currentFolder) {
    auto intentWords = words;
    const bool notify = !intentWords.empty() && intentWords.back() == "--notify";
    if (notify)
        intentWords.pop_back();
    auto parsed = requestOf(intentWords, currentFolder);
    // Both alternatives have a `notify` member, so a usage error can be shown as a notification
    // too.
    std::visit([&](auto& value) { value.notify = notify; }, parsed);
    return parsed;
}

int run(const std::vector<std::string>& words, const std::filesystem::path& currentFolder, SessionBus& bus,
        std::ostream& out, std::ostream& err) {
    const auto parsed = parse(words, currentFolder);
    Outcome outcome;
    bool notify = false;
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        // Standard error gets the sentence and the usage line; the notification gets the sentence
        // alone.
        outcome = {usageError, usage->sentence + "\n" + usageLine, usage->sentence};
        notify = usage->notify;
    } else {
        const auto& request = std::get<Request>(parsed);
        outcome = send(request, bus);
        notify = request.notify;
    }
    // Failure sentences usually come without a line feed, while the usage text already ends in
    // one, so it is added only where missing.
    if (outcome.status == succeeded)
        out << outcome.text << std::flush;
    else
        err << outcome.text << (outcome.text.ends_with('\n') ? "" : "\n") << std::flush;
    // The connection is tested here because a usage error never reached the test in `send`, and an
    // unreachable application may mean there is no bus at all. Posting does not change the exit
    // status.
    if (notify && !outcome.notice.empty() && bus.connected())
        DesktopNotifications::post(bus, {"Vistagon", "Vistagon", outcome.notice, IntentsBus::name});
    return outcome.status;
}

}  // namespace vistagon::IntentCommand
