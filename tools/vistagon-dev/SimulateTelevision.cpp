// vistagon-dev simulate-tv --address A --port P [--name NAME] [--model M] [--udn U] [--speed S] [--quirks JSON]
// [--ssdp]: a simulated TV until interrupted, its records as JSON lines.
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <csignal>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "Platform/Clock.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "Platform/Text.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"

namespace {

using vistagon::dev::portNumber;
using vistagon::simulator::SimulatedTelevision;

constexpr const char* simulateUsage =
    "Usage: vistagon-dev simulate-tv --address A --port P [--name NAME] [--model M] [--udn uuid:U] [--speed S] "
    "[--quirks JSON] [--ssdp]\n";

// What the command line chose, with defaults for what it left out. An empty address means none was
// given, and the parser refuses that; the port's 0 is likewise replaced before the options are
// returned.
struct SimulateOptions {
    std::string address;
    int port = 0;
    std::string name = "Simulated TV";
    std::string model = "UE55TU7000";
    // Stays empty without --udn; simulateUntilSignalled() then makes a random one.
    std::optional<std::string> udn;
    double speed = 1;
    SimulatedTelevision::Quirks quirks;
    bool ssdp = false;
};

// A positive decimal number, such as a playing speed.
std::optional<double> positiveNumber(const std::string& text) {
    // Reads the text as JSON, so 1.5 and 2e1 (20) are numbers, while a quoted "2" decodes to a
    // string and is refused.
    const auto value = vistagon::JsonCoding::tryDecode(text);
    // The type is tested before the value is read, because get<double>() throws on a string or an
    // object. Zero and negative numbers are refused too.
    if (!value || !value->is_number() || value->get<double>() <= 0)
        return std::nullopt;
    return value->get<double>();
}

// The quirks as a JSON object of the `Quirks` fields: booleans, and [lower, upper] seconds for the two ranges.
std::optional<SimulatedTelevision::Quirks> quirksFrom(const std::string& text) {
    const auto json = vistagon::JsonCoding::tryDecode(text);
    if (!json || !json->is_object())
        return std::nullopt;
    // Starts from the default quirks, so a key that is left out keeps its default and {} is a
    // valid argument that changes nothing.
    SimulatedTelevision::Quirks quirks;
    // Maps each JSON key to a pointer to the member it sets, so the loop below needs no branch per
    // quirk. A new boolean quirk is accepted once it has a row here.
    const std::map<std::string, bool SimulatedTelevision::Quirks::*> switches = {
        {"playsAfterSeekFromPause", &SimulatedTelevision::Quirks::playsAfterSeekFromPause},
        {"rejectsPausingPhotos", &SimulatedTelevision::Quirks::rejectsPausingPhotos},
        {"rejectsPausingLiveStreams", &SimulatedTelevision::Quirks::rejectsPausingLiveStreams},
        {"hangsWhenProgramStreamIsReplaced", &SimulatedTelevision::Quirks::hangsWhenProgramStreamIsReplaced},
        {"rejectsVolumeLevels", &SimulatedTelevision::Quirks::rejectsVolumeLevels}};
    // These members are optional, so a range needs its own table and its own checks on the value.
    const std::map<std::string, std::optional<SimulatedTelevision::SecondsRange> SimulatedTelevision::Quirks::*>
        ranges = {{"answerDelay", &SimulatedTelevision::Quirks::answerDelay},
                  {"positionLag", &SimulatedTelevision::Quirks::positionLag}};
    // A known key with the wrong kind of value matches neither branch: {"rejectsVolumeLevels": 1}
    // is refused just like an unknown key.
    for (const auto& [key, value] : json->items()) {
        if (const auto found = switches.find(key); found != switches.end() && value.is_boolean()) {
            quirks.*(found->second) = value.get<bool>();
        } else if (const auto range = ranges.find(key); range != ranges.end() && value.is_array() && value.size() == 2
                                                        && value[0].is_number() && value[1].is_number() && value[0] >= 0
                                                        && value[0] <= value[1]) {
            // Reached only for two numbers with 0 <= lower <= upper: [0.5, 2] and [1, 1] pass, [2,
            // 0.5] and [-1, 1] do not. The checks run from array to size to number, so no element
            // is read before it is known to exist.
            quirks.*(range->second) = SimulatedTelevision::SecondsRange{value[0].get<double>(), value[1].get<double>()};
        } else {
            // One bad entry refuses the whole argument, so a misspelt quirk ends in the usage text
            // instead of a TV that silently lacks it.
            return std::nullopt;
        }
    }
    return quirks;
}

std::optional<SimulateOptions> parseSimulateOptions(const std::vector<std::string>& arguments) {
    SimulateOptions options;
    // Kept apart from options.port so that a missing --port can be told from a given one.
    std::optional<int> port;
    // Walks by index because an option with a value takes two arguments: the branch moves the
    // index onto the value and the loop then moves past it. When an option is repeated, the last
    // one wins.
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        // False for the last argument, so a trailing --name without a value falls through to the
        // final refusal and never reads past the end.
        const bool hasValue = index + 1 < arguments.size();
        if (argument == "--ssdp") {
            options.ssdp = true;
        } else if (argument == "--address" && hasValue) {
            options.address = arguments[++index];
        } else if (argument == "--port" && hasValue) {
            port = portNumber(arguments[++index]);
            if (!port)
                return std::nullopt;
        } else if (argument == "--name" && hasValue) {
            options.name = arguments[++index];
        } else if (argument == "--model" && hasValue) {
            options.model = arguments[++index];
        } else if (argument == "--udn" && hasValue && arguments[index + 1].starts_with("uuid:")
                   && arguments[index + 1].size() > 5) {
            // The value was examined at index + 1 before the index moves. It must have something
            // after the prefix, so a bare "uuid:" is refused, and it is stored with the prefix
            // included.
            options.udn = arguments[++index];
        } else if (argument == "--speed" && hasValue) {
            const auto speed = positiveNumber(arguments[++index]);
            if (!speed)
                return std::nullopt;
            options.speed = *speed;
        } else if (argument == "--quirks" && hasValue) {
            const auto quirks = quirksFrom(arguments[++index]);
            if (!quirks)
                return std::nullopt;
            options.quirks = *quirks;
        } else {
            return std::nullopt;
        }
    }
    // Address and port are the two required options, and this can be judged only after the last
    // argument has been read.
    if (options.address.empty() || !port)
        return std::nullopt;
    options.port = *port;
    return options;
}

int simulateUntilSignalled(const SimulateOptions& options, std::ostream& out) {
    // Checked the way a started TV checks it, so a host name gets the same sentence.
    vistagon::simulator::freePort(options.address);
    vistagon::MainLoop loop;
    // Registered before the server starts, so an interrupt during start-up is kept for the later
    // wait instead of ending the process. Declared after the loop, whose context it uses, and so
    // destroyed before it.
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    SimulatedTelevision::Settings settings;
    settings.name = options.name;
    settings.model = options.model;
    if (options.udn) {
        settings.udn = *options.udn;
    } else {
        // Adds the prefix that --udn values must carry. The UUID is random, so a run without --udn
        // appears under a new identity.
        settings.udn = "uuid:" + vistagon::text::asciiLowercased(vistagon::UUID::random().uuidString());
    }
    settings.host = options.address;
    settings.advertises = options.ssdp;
    settings.speed = options.speed;
    settings.defaultDuration = 3600;
    settings.quirks = options.quirks;
    namespace JsonCoding = vistagon::JsonCoding;
    // The TV's own record of what it was asked and fetched, one JSON line each, for the developer or the test
    // watching it; called from the server's threads.
    auto printing = std::make_shared<std::mutex>();
    // The mutex is shared because std::function needs a copyable callable and a mutex cannot be
    // copied; copies of this log therefore use the same lock. The stream is captured by reference
    // and must outlive the television's logging.
    settings.log = [&out, printing](const std::string& line) {
        const std::lock_guard lock(*printing);
        // Flushed line by line, so that a program reading through a pipe sees a record at once and
        // not when a buffer fills.
        out << JsonCoding::encode({{"record", line}}) << '\n' << std::flush;
    };
    const auto television = std::make_shared<SimulatedTelevision>(loop.executor(), vistagon::SystemClock::shared(),
                                                                  settings, static_cast<std::uint16_t>(options.port));
    television->serve(options.address, static_cast<std::uint16_t>(options.port), options.ssdp);
    // Printed after serve() has returned, so a failure thrown there leaves no description URL on
    // the output.
    out << JsonCoding::encode({{"descriptionURL", television->descriptionURL()}, {"udn", settings.udn}}) << '\n'
        << std::flush;

    vistagon::dev::runUntilSignalled(loop, signals, [&] { return television->stop(); });
    return 0;
}

}  // namespace

namespace vistagon::dev {

int simulateTelevision(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parseSimulateOptions(arguments);
    if (!options) {
        err << simulateUsage;
        return 64;
    }
    // The options are known to be present here, and the lambda uses them by reference within this
    // call.
    return reportingFailures("The simulated TV", err, [&] { return simulateUntilSignalled(*options, out); });
}

}  // namespace vistagon::dev
