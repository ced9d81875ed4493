/*
 * Turns the command line into options, then ties the sleep setting, its holder, the signal handler
 * and the socket server to one event loop run on the calling thread. The holder gets a callback
 * that stops the loop, which leads to the normal exit. The server is declared last, so it is
 * destroyed before the holder and the loop it uses. A usage error or an unusable socket ends the
 * process before the loop runs.
 */
#include "PowerHelper/PowerHelperDaemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include "Platform/BrokenPipe.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/LogStandardError.h"
#include "Platform/UserError.h"
#include "PowerHelper/PowerHelperProtocol.h"
#include "PowerHelper/PowerHelperServer.h"
#include "PowerHelper/PowerHolder.h"
#include "PowerHelper/SleepSetting.h"

#ifndef VISTAGON_INSTALLED_APP
#define VISTAGON_INSTALLED_APP "/usr/local/bin/Vistagon"
#endif

namespace vistagon {

std::variant<PowerHelperDaemon::Options, std::string>
PowerHelperDaemon::parse(const std::vector<std::string>& arguments) {
    Options options{std::nullopt, SleepSetting::defaultMarkerFolder, VISTAGON_INSTALLED_APP};
    // Names and values come in pairs, so a name without a value is an error: for "--socket /a
    // --caller", index 2 finds index + 1 equal to the size, 3. A repeated option keeps its last
    // value.
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        const auto& name = arguments[index];
        if (index + 1 >= arguments.size() || arguments[index + 1].empty())
            return std::string(usageText);
        const std::filesystem::path value = arguments[index + 1];
        if (name == "--socket")
            options.socketPath = value;
        else if (name == "--marker-folder")
            options.markerFolder = value;
        else if (name == "--caller")
            options.caller = value;
        else
            return std::string(usageText);
    }
    return options;
}

int PowerHelperDaemon::run(const Options& options) {
    ignoreBrokenPipeSignal();
    const Logger logger(std::string(PowerHelperProtocol::logSubsystem), "PowerHelper");
    // Started by hand or by a test, the reader looks at standard error; systemd names the journal stream it gave.
    if (options.socketPath || std::getenv("JOURNAL_STREAM") == nullptr)
        logging::preferStandardError();

    asio::io_context context(1);
    SleepSetting setting(logger, options.markerFolder);
    PowerHolder holder(context.get_executor(), SystemClock::shared(), setting, logger, [&context] { context.stop(); });
    // SIGTERM no longer ends the process by itself: the holder restores sleep first.
    asio::signal_set termination(context, SIGTERM);
    // The handler runs only inside context.run(). A cancelled wait reports an error and must not
    // count as a request to terminate.
    termination.async_wait([&holder](const boost::system::error_code& error, int) {
        if (!error)
            holder.terminate();
    });
    holder.start();

    PowerHelperServer server(context.get_executor(), SystemClock::shared(), holder, CallerCheck(options.caller),
                             logger);
    try {
        if (options.socketPath) {
            server.listenAt(*options.socketPath);
        } else {
            // Exactly one descriptor is accepted, and it must be a Unix stream socket that is
            // already listening. The argument 1 to sd_listen_fds also clears systemd's variables
            // from the environment, so child processes do not inherit them.
            if (::sd_listen_fds(1) != 1 || ::sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0)
                throw UserError("The power helper got no listening socket from systemd; give it one with --socket.");
            server.serveListeningSocket(SD_LISTEN_FDS_START);
        }
    } catch (const UserError& error) {
        logger.error("{}", error.what());
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // The pending accept and signal wait keep this call blocked until the holder's callback stops
    // the loop.
    context.run();
    return 0;
}

int PowerHelperDaemon::main(int argc, char** argv) {
    const auto parsed = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* usage = std::get_if<std::string>(&parsed)) {
        std::fputs(usage->c_str(), stderr);
        return usageExitStatus;
    }
    return run(std::get<Options>(parsed));
}

}  // namespace vistagon
