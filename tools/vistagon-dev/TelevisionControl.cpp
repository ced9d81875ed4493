// vistagon-dev tv <description-url> …: steering one TV by hand and seeing what it does.
#include "tools/vistagon-dev/TelevisionControl.h"

#include <charconv>
#include <exception>
#include <optional>
#include <ostream>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/JsonCoding.h"
#include "Platform/UserError.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tools/vistagon-dev/Servers.h"

namespace vistagon::dev {

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

constexpr std::string_view televisionUsage =
    "Usage: vistagon-dev tv <description-url> state|volume N|mute 0|1|pause|resume|stop|seek S\n";

// Accepts a text only if all of it is one decimal integer that fits 64 bits. Unlike stream input,
// from_chars skips no leading spaces and takes no plus sign, so " 5" and "+5" are refused while
// "-5" is read.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // is compared too: "12a" stops at "a" and is refused. A number too large arrives as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The TV's state after the command, as a person reads it.
asio::awaitable<Json> report(Television television) {
    auto sampling = television.playback();
    const auto sample = co_await std::move(sampling);
    Json result{{"name", television.deviceName},
                {"controlURL", television.controlURL},
                {"state", std::string(rawValue(sample.state))}};
    // Adds a key only when there is a value, so an unknown duration leaves "duration" out instead
    // of printing null.
    const auto put = [&result](const char* key, const auto& value) {
        if (value)
            result[key] = *value;
    };
    put("mediaURL", sample.mediaURL);
    put("position", sample.positionSeconds);
    put("duration", sample.durationSeconds);
    put("title", sample.title);
    put("model", television.model);
    // A TV without volume control is not asked for it, and its report has neither "volume" nor
    // "muted".
    if (television.supportsVolume()) {
        auto reading = television.volume();
        const auto volume = co_await std::move(reading);
        result["volume"] = volume.level;
        result["muted"] = volume.muted;
    }
    co_return result;
}

// What a person most often gives in place of the description URL is the control URL that discovery also prints.
constexpr std::string_view descriptionHint =
    "Give “tv” a TV’s description URL, the “descriptionURL” that “vistagon-dev tv discover” prints, not its control "
    "URL.";

asio::awaitable<Television> lookUp(std::string url) {
    try {
        auto looking = DeviceDescription::lookup(url);
        co_return co_await std::move(looking);
    } catch (const TelevisionError& error) {
        // Only a device that was not found gets the hint; other failures go on to the caller as
        // they are.
        if (error.kind() != TelevisionError::Kind::notFound)
            throw;
    }
    // Reached only after a not-found error, since success has returned above. The message has two
    // lines: the usual sentence, then the hint.
    throw UserError(fmt::format("{}\n{}", TelevisionError::notFound().what(), descriptionHint));
}

// Finds the TV, sends at most one command and reports the state. The number must be present for
// volume, mute and seek, where it is read without a test; runTelevisionControl() ensures that.
asio::awaitable<Json> steer(std::string url, std::string command, std::optional<std::int64_t> number) {
    auto looking = lookUp(url);
    const auto television = co_await std::move(looking);
    // Stays empty for "state", which only reports. An awaitable does not start until it is
    // awaited, so the branches below choose the command and the await further down runs it.
    std::optional<asio::awaitable<void>> steering;
    if (command == "volume")
        steering = television.setVolume(*number);
    else if (command == "mute")
        steering = television.setMuted(*number != 0);
    else if (command == "pause")
        steering = television.control(TelevisionControl::pause);
    else if (command == "resume")
        steering = television.control(TelevisionControl::resume);
    else if (command == "stop")
        steering = television.stop();
    else if (command == "seek")
        steering = television.seek(*number);
    // The command finishes before the state is read; if it throws, no report is made.
    if (steering)
        co_await std::move(*steering);
    auto reporting = report(television);
    co_return co_await std::move(reporting);
}

}  // namespace

int runTelevisionControl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() < 2) {
        err << televisionUsage;
        return 64;
    }
    const auto& command = arguments[1];
    const bool takesValue = command == "volume" || command == "mute" || command == "seek";
    const bool bare = command == "state" || command == "pause" || command == "resume" || command == "stop";
    // The count must be exact: "volume" without a number and "pause 1" both get the usage text.
    // This also makes reading the third argument below valid.
    if ((!takesValue && !bare) || arguments.size() != (takesValue ? 3u : 2u)) {
        err << televisionUsage;
        return 64;
    }
    std::optional<std::int64_t> number;
    // Seek has its own parser because its target may also be written as a clock time, which
    // wholeNumber() would refuse at the colon.
    if (command == "seek") {
        number = PlaybackTime::parse(arguments[2]);
        if (!number) {
            err << "Give the seek target as seconds or as hours:minutes:seconds.\n";
            return 64;
        }
    } else if (takesValue) {
        number = wholeNumber(arguments[2]);
        // Mute must be exactly 0 or 1, so "mute 2" stops here before the TV is contacted.
        if (!number || (command == "mute" && *number != 0 && *number != 1)) {
            err << (command == "mute" ? "Give mute as 0 or 1.\n"
                                      : "Give the volume as a whole number from 0 to 100.\n");
            return 64;
        }
    }
    return reportingFailures("The television", err, [&] {
        asio::io_context context;
        // The future carries either the report or the exception the coroutine threw, so a failure
        // does not come out of run() itself.
        auto result = asio::co_spawn(context, steer(arguments[0], command, number), asio::use_future);
        // This thread does the coroutine's work and returns when none is left. Waiting on the
        // future before this call would block forever, as nothing else runs the context.
        context.run();
        // get() rethrows a failure before anything is written, so the output holds a complete
        // report or nothing.
        out << JsonCoding::encode(result.get()) << '\n';
        return 0;
    });
}

}  // namespace vistagon::dev
