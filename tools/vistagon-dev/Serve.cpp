// vistagon-dev serve FOLDER… --address A --port P [--ssdp] [--threads N]: the media server on library folders until
// interrupted; with --threads, its HTTP connections are served by N threads of their own (for measuring).
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "Platform/UserError.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Server/MediaServer.h"

namespace {

using vistagon::dev::portNumber;

struct ServeOptions {
    std::vector<std::filesystem::path> folders;
    std::string address;
    int port = 0;
    bool ssdp = false;
    int threads = 0;  // 0: the main loop serves
};

std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& arguments) {
    ServeOptions options;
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
        } else if (argument == "--threads" && hasValue) {
            const auto& count = arguments[++index];
            if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            options.threads = std::stoi(count);
            if (options.threads < 1)
                return std::nullopt;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            options.folders.emplace_back(argument);
        }
    }
    if (options.folders.empty() || options.address.empty() || !port)
        return std::nullopt;
    options.port = *port;
    return options;
}

// The base URL and the catalogue, so a developer knows what to fetch.
void printCatalogue(const vistagon::server::MediaServer& server, std::ostream& out) {
    namespace JsonCoding = vistagon::JsonCoding;
    auto movies = JsonCoding::Json::array();
    for (std::size_t index = 0; index < server.catalogPaths().size(); ++index)
        movies.push_back({{"id", index + 1}, {"path", server.catalogPaths()[index]}});
    out << JsonCoding::encode({{"url", server.url()}, {"movies", std::move(movies)}}, {.pretty = true}) << '\n'
        << std::flush;
}

int serveUntilSignalled(const ServeOptions& options, std::ostream& out) {
    vistagon::MainLoop loop;
    // Caught from the start, so an early signal also ends the server in order rather than the process at once.
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    // The user's own stores and settings, as the application reads them.
    vistagon::TrackChoices choices(vistagon::TrackChoices::standardFile());
    // Each connection runs on a strand of the server's context, so more threads serve more connections at once.
    boost::asio::io_context serving(std::max(options.threads, 1));
    auto work = boost::asio::make_work_guard(serving);
    const auto executor = options.threads > 0 ? boost::asio::any_io_executor(serving.get_executor())
                                              : boost::asio::any_io_executor(loop.executor());
    const auto server =
        vistagon::PlaybackMediaServer::configure(executor, options.folders, options.address, options.port, nullptr,
                                                 choices, vistagon::Defaults::standard(), 5.0)
            .server;
    const auto running = server.start(options.ssdp);
    printCatalogue(server, out);

    std::vector<std::jthread> threads;
    for (int index = 0; index < options.threads; ++index)
        threads.emplace_back([&serving] { serving.run(); });
    vistagon::dev::runUntilSignalled(loop, signals, [&] { return running->stop(); });
    work.reset();
    serving.stop();
    return 0;
}

}  // namespace

namespace vistagon::dev {

int serve(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parseServeOptions(arguments);
    if (!options) {
        err << "Usage: vistagon-dev serve FOLDER… --address A --port P [--ssdp] [--threads N]\n";
        return 64;
    }
    return reportingFailures("The media server", err, [&] { return serveUntilSignalled(*options, out); });
}

}  // namespace vistagon::dev
