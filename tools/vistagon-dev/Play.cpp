// vistagon-dev play: one file on one TV end to end, for a person to watch.
#include "tools/vistagon-dev/Play.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Server/LocalNetworkAddress.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "tools/vistagon-dev/Servers.h"

namespace vistagon::dev {

namespace {

namespace asio = boost::asio;
using Json = JsonCoding::Json;

struct PlayOptions {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::string description;
    std::optional<std::int64_t> seek;
    std::optional<std::string> address;
    std::optional<int> port;
};

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return std::nullopt;
    PlayOptions options{arguments[0], arguments[1], {}, {}, {}, {}};
    for (std::size_t index = 2; index < arguments.size(); index += 2) {
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const auto& name = arguments[index];
        const auto& value = arguments[index + 1];
        if (name == "--tv")
            options.description = value;
        else if (name == "--seek" && (options.seek = PlaybackTime::parse(value)))
            continue;
        else if (name == "--address")
            options.address = value;
        else if (name == "--port" && (options.port = portNumber(value)))
            continue;
        else
            return std::nullopt;
    }
    if (options.description.empty())
        return std::nullopt;
    return options;
}

Json sampleJson(const TelevisionPlayback& sample) {
    Json json{{"state", std::string(rawValue(sample.state))}};
    if (sample.mediaURL)
        json["mediaURL"] = *sample.mediaURL;
    if (sample.positionSeconds)
        json["position"] = *sample.positionSeconds;
    if (sample.durationSeconds)
        json["duration"] = *sample.durationSeconds;
    return json;
}

asio::awaitable<void> playAndWatch(std::shared_ptr<RunningMediaServer> running, Television television,
                                   PlayOptions options, std::ostream& out) {
    try {
        const auto result = co_await running->play(options.file, television, false);
        out << JsonCoding::encode({{"result", describe(result)}}) << std::endl;
        if (options.seek) {
            const auto position = co_await running->seek(television, *options.seek);
            out << JsonCoding::encode({{"sought", position}}) << std::endl;
        }
        const auto file = VideoURL::file(options.file);
        for (;;) {
            Json line;
            try {
                line = sampleJson(co_await television.playback());
            } catch (const std::exception& error) {
                line = {{"error", error.what()}};
            }
            if (const auto& history = running->history())
                if (const auto record = history->load(file))
                    line["saved"] = record->seconds;
            out << JsonCoding::encode(line) << std::endl;
            co_await SystemClock::shared().sleep(std::chrono::seconds(5));
        }
    } catch (const boost::system::system_error& error) {
        if (error.code() != asio::error::operation_aborted)
            out << JsonCoding::encode({{"error", error.what()}}) << std::endl;
    } catch (const std::exception& error) {
        out << JsonCoding::encode({{"error", error.what()}}) << std::endl;
    }
}

asio::awaitable<void> reportFinished(std::shared_ptr<RunningMediaServer> running, std::ostream& out) {
    while (const auto finished = co_await running->finishedVideos().receive())
        out << JsonCoding::encode({{"finished", finished->file.description()}, {"television", finished->televisionID}})
            << std::endl;
}

int playUntilSignalled(const PlayOptions& options, std::ostream& out) {
    MainLoop loop;
    asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    auto looking = asio::co_spawn(loop.context(), DeviceDescription::lookup(options.description), asio::use_future);
    loop.context().run();
    loop.context().restart();
    const auto television = looking.get();
    const auto address = options.address ? options.address : server::LocalNetworkAddress::current();
    if (!address)
        throw std::runtime_error("This computer has no network address to serve the TV from.");
    const auto port = options.port ? *options.port : simulator::freePort(*address);
    // The user's own store: a video played here resumes in the application, and the other way round.
    const auto history = std::make_shared<PlaybackResumeStore>(PlaybackResumeStore::standardDirectory());
    TrackChoices choices(TrackChoices::standardFile());
    const auto configured = PlaybackMediaServer::configure(loop.executor(), {options.folder}, *address, port, history,
                                                           choices, Defaults::standard(), 5.0);
    const auto running = RunningMediaServer::start(configured, false);
    asio::cancellation_signal cancel;
    asio::co_spawn(loop.context(), playAndWatch(running, television, options, out),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(loop.context(), reportFinished(running, out), asio::detached);
    runUntilSignalled(loop, signals, [&]() -> asio::awaitable<void> {
        cancel.emit(asio::cancellation_type::terminal);
        co_await running->stop();
    });
    return 0;
}

}  // namespace

int play(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parsePlayOptions(arguments);
    if (!options) {
        err << "Usage: vistagon-dev play FOLDER FILE --tv DESCRIPTION-URL [--seek S] [--address A] [--port P]\n";
        return 64;
    }
    return reportingFailures("Playing", err, [&] { return playUntilSignalled(*options, out); });
}

}  // namespace vistagon::dev
