/*
 * Helpers for commands that run on a main loop: checking a port, turning exceptions into an exit
 * status, and ending the loop in order after a signal.
 */
#include "tools/vistagon-dev/Servers.h"

#include <exception>
#include <ostream>
#include <system_error>

#include <boost/asio/co_spawn.hpp>

#include "Platform/MainLoop.h"
#include "Platform/UserError.h"

namespace vistagon::dev {

std::optional<int> portNumber(const std::string& text) {
    // At most five digits, so stoi cannot overflow; "99999" passes here and fails the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::stoi(text);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

int reportingFailures(const std::string& what, std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UserError& error) {
        err << error.what() << '\n';
    } catch (const std::system_error& error) {
        // Must stand before the std::exception handler, its base class, which would otherwise
        // catch it.
        err << what << " could not start: " << error.code().message() << ".\n";
    } catch (const std::exception& error) {
        err << error.what() << '\n';
    }
    return 1;
}

void runUntilSignalled(MainLoop& loop, boost::asio::signal_set& signals,
                       std::function<boost::asio::awaitable<void>()> stop) {
    signals.async_wait([&loop, stop = std::move(stop)](const boost::system::error_code& error, int) {
        if (error)
            return;
        // The loop stops only once `stop` has ended, even with an exception, which is dropped.
        boost::asio::co_spawn(loop.executor(), stop(), [&loop](std::exception_ptr) { loop.stop(); });
    });
    loop.run();
}

}  // namespace vistagon::dev
