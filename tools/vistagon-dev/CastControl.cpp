// vistagon-dev cast <host:port> …: steering one Cast receiver by hand and seeing what it does.
#include "tools/vistagon-dev/CastControl.h"

#include <charconv>
#include <optional>
#include <ostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/CastConnections.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "VistagonServer/Television/CastSession.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "tools/vistagon-dev/Servers.h"

namespace vistagon::dev {

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

constexpr std::string_view castUsage =
    "Usage: vistagon-dev cast <host[:port]> status|load URL [--type T] [--title T] [--at S]|pause|resume|stop|seek "
    "S|volume N\n       vistagon-dev cast forget <id|host:port>\n";

// One parsed command line. perform() tells a load by media being set and the other commands by
// name, so parseCommand() fills only the fields that belong to the command.
struct Command {
    CastHostEndpoint endpoint;
    std::string name;
    // Seconds for seek, a level such as 40 for volume, empty for the other commands.
    std::optional<double> number;
    std::optional<CastMedia> media;
    // Seconds into the media at which a load starts; 0 without --at.
    double startAt = 0;
};

// "tv.local", "192.168.1.20:8009", "[fe80::1]:8009".
std::optional<CastHostEndpoint> hostAndPort(const std::string& text) {
    // The port keeps the endpoint's own default unless the text names one.
    CastHostEndpoint endpoint;
    std::string port;
    // Brackets keep an IPv6 address's colons apart from the port's. In "[fe80::1]:8009" the
    // bracket closes at index 8, so the host is the 7 characters from index 1 and the port starts
    // at index 10.
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        endpoint.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return std::nullopt;
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        endpoint.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        // Text with no colon or with several is a host alone, so a bare "fe80::1" is not cut at
        // its last colon.
        endpoint.host = text;
    }
    // Refuses ":8009" and "[]:8009", which name no host.
    if (endpoint.host.empty())
        return std::nullopt;
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The digits must fill the whole text: "8009x" stops early and is refused, as are 0 and
        // 65536.
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    return endpoint;
}

// Guesses the type from the path's extension, compared as written. The query and fragment are cut
// off first, so "film.mkv?part=1" still ends in "mkv"; an extension not listed, or none, counts as
// MP4.
std::string contentTypeOf(const std::string& url) {
    const auto path = url.substr(0, url.find_first_of("?#"));
    const auto dot = path.rfind('.');
    const auto extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (extension == "mkv")
        return "video/x-matroska";
    if (extension == "m3u8")
        return "application/x-mpegURL";
    if (extension == "webm")
        return "video/webm";
    if (extension == "mp3")
        return "audio/mpeg";
    return "video/mp4";
}

// Accepts a line only when all of it is understood, down to the count of words; otherwise it
// returns nothing and runCastControl() prints the usage.
std::optional<Command> parseCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return std::nullopt;
    auto endpoint = hostAndPort(arguments[0]);
    if (!endpoint)
        return std::nullopt;
    Command command{*endpoint, arguments[1], std::nullopt, std::nullopt, 0};
    const auto& name = command.name;
    if (name == "status" || name == "pause" || name == "resume" || name == "stop")
        return arguments.size() == 2 ? std::optional(command) : std::nullopt;
    if (name == "seek" || name == "volume") {
        if (arguments.size() != 3)
            return std::nullopt;
        // A seek target as the other TV commands take it: "75", "1:15" or "0:01:15".
        const auto& text = arguments[2];
        if (name == "seek") {
            const auto seconds = PlaybackTime::parse(text);
            if (!seconds)
                return std::nullopt;
            command.number = static_cast<double>(*seconds);
            return command;
        }
        std::int64_t level = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
        // Refuses trailing characters, as in "40%", and levels below 0.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || level < 0)
            return std::nullopt;
        command.number = static_cast<double>(level);
        return command;
    }
    if (name != "load" || arguments.size() < 3)
        return std::nullopt;
    const auto& url = arguments[2];
    // The title is what follows the last slash. Without a slash rfind() gives npos, and adding 1
    // wraps it to 0, so the whole text becomes the title.
    CastMedia media{url, contentTypeOf(url), url.substr(url.rfind('/') + 1), std::nullopt, {}, std::nullopt};
    // Options come in pairs of name and value from the fourth word on; a name left without its
    // value refuses the whole line.
    for (std::size_t index = 3; index < arguments.size(); index += 2) {
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const auto& value = arguments[index + 1];
        if (arguments[index] == "--type") {
            media.contentType = value;
        } else if (arguments[index] == "--title") {
            media.title = value;
        } else if (arguments[index] == "--at") {
            const auto seconds = PlaybackTime::parse(value);
            if (!seconds)
                return std::nullopt;
            command.startAt = static_cast<double>(*seconds);
        } else {
            return std::nullopt;
        }
    }
    command.media = std::move(media);
    return command;
}

// An absent value is printed as null, so the key stays in the report.
Json optionalJson(const auto& value) { return value ? Json(*value) : Json(nullptr); }

Json mediaJson(const std::optional<CastMediaStatus>& status) {
    if (!status)
        return nullptr;
    return {{"mediaSessionId", status->mediaSessionID},
            {"playerState", CastMediaStatus::name(status->state)},
            {"currentTime", status->currentTime},
            {"duration", optionalJson(status->duration)},
            {"contentId", optionalJson(status->contentID)}};
}

// Takes its arguments by value because the coroutine runs after the call that made it has
// returned. It connects, joins a media receiver that is already running, carries out the one
// command, and only then reads the status and volume that it reports.
asio::awaitable<Json> perform(std::shared_ptr<CastSession> session, Command command) {
    auto connecting = session->connect();
    co_await std::move(connecting);
    auto joining = session->joinRunningMediaReceiver();
    co_await std::move(joining);
    if (command.media) {
        auto loading = session->load(*command.media, command.startAt);
        co_await std::move(loading);
    } else if (command.name == "volume") {
        // The command line counts in hundredths: 40 is sent as 0.4.
        auto setting = session->setVolume(*command.number / 100);
        co_await std::move(setting);
    } else if (command.name == "seek") {
        auto seeking = session->seek(*command.number);
        co_await std::move(seeking);
    } else if (command.name != "status") {
        // Only pause, resume and stop get this far, since parseCommand() lets no other name
        // through.
        std::string type = command.name == "pause" ? "PAUSE" : command.name == "resume" ? "PLAY" : "STOP";
        auto sending = session->sendMediaCommand(std::move(type));
        co_await std::move(sending);
    }
    // Asked for again after the command, so that the report tells the state that followed it.
    auto reading = session->mediaStatus();
    const auto fresh = co_await std::move(reading);
    const auto sample = CastConnections::sample(fresh, session->currentStatus());
    auto asking = session->volume();
    const auto volume = co_await std::move(asking);
    Json report{{"state", std::string(rawValue(sample.state))},
                {"mediaURL", optionalJson(sample.mediaURL)},
                {"positionSeconds", optionalJson(sample.positionSeconds)},
                {"durationSeconds", optionalJson(sample.durationSeconds)},
                {"media", mediaJson(fresh)},
                {"volume", volume ? Json{{"level", volume->level}, {"muted", volume->muted}} : Json(nullptr)}};
    session->close();
    co_return report;
}

int steer(const Command& command, std::ostream& out) {
    asio::io_context context;
    // Names the receiver in the key store as "host:port", for example "tv.local:8009", a form that
    // the forget command takes too.
    const auto key = command.endpoint.host + ":" + std::to_string(command.endpoint.port);
    // Declared before the session, which holds its address.
    CastReceiverKeys keys(CastReceiverKeys::standardFile());
    auto session =
        CastSession::make({context.get_executor(), &SystemClock::shared(), &keys, nullptr}, command.endpoint, key);
    auto done = asio::co_spawn(context, perform(session, command), asio::use_future);
    // Runs the coroutine on this thread until no work is left. The get() below then has its result
    // ready and throws here what perform() threw.
    context.run();
    const auto report = done.get();
    out << JsonCoding::encode(report, {.pretty = true}) << '\n';
    return 0;
}

}  // namespace

int runCastControl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Tested before parseCommand(), which would take "forget" for a host.
    if (arguments.size() == 2 && arguments[0] == "forget") {
        const bool forgotten = CastReceiverKeys(CastReceiverKeys::standardFile()).forget(arguments[1]);
        out << JsonCoding::encode(Json{{"forgotten", forgotten}}) << '\n';
        return 0;
    }
    const auto command = parseCommand(arguments);
    if (!command) {
        err << castUsage;
        return 64;
    }
    return reportingFailures("Steering the Cast device", err, [&] { return steer(*command, out); });
}

}  // namespace vistagon::dev
