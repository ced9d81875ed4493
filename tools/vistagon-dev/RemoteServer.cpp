// vistagon-dev remote-server --folder F --port P [--address A] [--name N] [--no-advertise]: the phone remote server,
// answered by a fake backend of canned TVs and library, until interrupted. Prints the pairing invitation of a window
// it opens, and announces itself by DNS-SD through the system's Avahi daemon unless told not to.
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "Platform/DnsSd/AvahiServiceAdvertiser.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tests/fakes/FakeRemoteBackend.h"

namespace {

using vistagon::dev::portNumber;

struct RemoteServerOptions {
    std::filesystem::path folder;
    std::string address = "0.0.0.0";
    std::string name = "Vistagon Developer";
    int port = 0;
    bool advertises = true;
};

std::optional<RemoteServerOptions> parseRemoteServerOptions(std::vector<std::string> arguments) {
    RemoteServerOptions options;
    if (const auto flag = std::find(arguments.begin(), arguments.end(), "--no-advertise"); flag != arguments.end()) {
        options.advertises = false;
        arguments.erase(flag);
    }
    std::optional<int> port;
    for (std::size_t index = 0; index + 1 < arguments.size(); index += 2) {
        const auto& argument = arguments[index];
        const auto& value = arguments[index + 1];
        if (argument == "--folder")
            options.folder = value;
        else if (argument == "--address")
            options.address = value;
        else if (argument == "--name")
            options.name = value;
        else if (argument == "--port" && (port = portNumber(value)))
            continue;
        else
            return std::nullopt;
    }
    if (arguments.size() % 2 != 0 || options.folder.empty() || !port)
        return std::nullopt;
    options.port = *port;
    return options;
}

int runUntilSignalled(const RemoteServerOptions& options, std::ostream& out) {
    vistagon::MainLoop loop;
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    const auto backend = std::make_shared<vistagon::test::FakeRemoteBackend>(options.folder / "Kept Media");
    vistagon::remote::RemoteServer::Configuration configuration;
    configuration.name = options.name;
    configuration.appVersion = "0.1";
    configuration.port = static_cast<std::uint16_t>(options.port);
    configuration.address = options.address;
    configuration.directory = options.folder / "Remote";
    configuration.uploadDirectory = options.folder / "Uploads";
    configuration.advertises = options.advertises;
    const auto server = vistagon::remote::RemoteServer::make(loop.executor(), configuration, backend,
                                                             std::make_shared<vistagon::AvahiServiceAdvertiser>());
    server->start();
    const auto host = options.address == "0.0.0.0" ? std::string("127.0.0.1") : options.address;
    const auto invitation = server->openPairing(host);
    namespace JsonCoding = vistagon::JsonCoding;
    out << JsonCoding::encode({{"url", "https://" + host + ":" + std::to_string(server->port())},
                               {"invitation", invitation.url()},
                               {"code", invitation.code},
                               {"pin", invitation.publicKeyPin},
                               {"pairingOpenSeconds", 300}},
                              {.pretty = true})
        << '\n'
        << std::flush;
    vistagon::dev::runUntilSignalled(loop, signals, [&] { return server->stop(); });
    return 0;
}

}  // namespace

namespace vistagon::dev {

int remoteServer(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parseRemoteServerOptions(arguments);
    if (!options) {
        err << "Usage: vistagon-dev remote-server --folder F --port P [--address A] [--name N] [--no-advertise]\n";
        return 64;
    }
    return reportingFailures("The remote server", err, [&] { return runUntilSignalled(*options, out); });
}

}  // namespace vistagon::dev
