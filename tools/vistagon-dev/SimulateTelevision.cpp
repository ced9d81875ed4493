// vistagon-dev simulate-tv --address A --port P [--name NAME] [--ssdp]: a simulated TV until interrupted.
#include "tools/vistagon-dev/Subcommands.h"
#include "tools/vistagon-dev/Servers.h"

#include <cctype>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "Platform/Clock.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"

namespace {

using vistagon::dev::portNumber;

struct SimulateOptions {
    std::string address;
    int port = 0;
    std::string name = "Simulated TV";
    bool ssdp = false;
};

std::optional<SimulateOptions> parse(const std::vector<std::string>& arguments) {
    SimulateOptions options;
    std::optional<int> port;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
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
        } else {
            return std::nullopt;
        }
    }
    if (options.address.empty() || !port)
        return std::nullopt;
    options.port = *port;
    return options;
}

int simulateUntilSignalled(const SimulateOptions& options, std::ostream& out, std::ostream& err) {
    using vistagon::simulator::SimulatedTelevision;
    // Checked the way a started TV checks it, so a host name gets the same sentence.
    vistagon::simulator::freePort(options.address);
    vistagon::MainLoop loop;
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    SimulatedTelevision::Settings settings;
    settings.name = options.name;
    settings.model = "UE55TU7000";
    auto identifier = vistagon::UUID::random().uuidString();
    for (auto& character : identifier)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    settings.udn = "uuid:" + identifier;
    settings.host = options.address;
    settings.advertises = options.ssdp;
    settings.speed = 1;
    settings.defaultDuration = 3600;
    // The TV's own record of what it was asked and fetched, for the developer watching it.
    settings.log = [&err](const std::string& line) { err << line << '\n' << std::flush; };
    const auto television = std::make_shared<SimulatedTelevision>(loop.executor(), vistagon::SystemClock::shared(),
                                                                  settings, static_cast<std::uint16_t>(options.port));
    television->serve(options.address, static_cast<std::uint16_t>(options.port), options.ssdp);
    namespace JsonCoding = vistagon::JsonCoding;
    out << JsonCoding::encode({{"descriptionURL", television->descriptionURL()}, {"udn", settings.udn}},
                              {.pretty = true})
        << '\n' << std::flush;

    vistagon::dev::runUntilSignalled(loop, signals, [&] { return television->stop(); });
    return 0;
}

}  // namespace

namespace vistagon::dev {

int simulateTelevision(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parse(arguments);
    if (!options) {
        err << "Usage: vistagon-dev simulate-tv --address A --port P [--name NAME] [--ssdp]\n";
        return 64;
    }
    return reportingFailures("The simulated TV", err, [&] { return simulateUntilSignalled(*options, out, err); });
}

}  // namespace vistagon::dev
