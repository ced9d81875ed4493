/*
 * Installs and removes a pair of systemd units by copying or deleting their files and then running
 * systemctl. The state is worked out anew from the file system on each call, and registering
 * consults it first to choose between refusing and copying. Systemctl and the write check are
 * injected functions, so the same steps can run against other folders without touching the system.
 * Changes to unit files are followed by a daemon-reload, because systemd works from the
 * definitions it has loaded.
 */
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"

#include <unistd.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "Platform/AtomicFile.h"
#include "Platform/ChildProcess.h"
#include "Platform/UserError.h"

#ifndef VISTAGON_UNIT_SOURCE
// Used only when the build has not already defined the macro.
#define VISTAGON_UNIT_SOURCE "/usr/local/share/vistagon/systemd"
#endif

namespace vistagon {

std::string_view statusName(PowerHelperService::Status status) {
    switch (status) {
    case PowerHelperService::Status::notRegistered: return "notRegistered";
    case PowerHelperService::Status::enabled: return "enabled";
    case PowerHelperService::Status::requiresApproval: return "requiresApproval";
    case PowerHelperService::Status::notFound: return "notFound";
    }
    // Reached only by a value outside the enumeration.
    return "notFound";
}

SystemdPowerHelperService::Folders SystemdPowerHelperService::defaultFolders() {
    return {VISTAGON_UNIT_SOURCE, "/etc/systemd/system"};
}

// Blocks the calling thread until systemctl's run is over. Both a failed start and an unsuccessful
// exit become a UserError, the latter carrying systemctl's own error output when there is some.
void SystemdPowerHelperService::runSystemctl(const std::vector<std::string>& arguments) {
    const std::filesystem::path program =
        std::filesystem::exists("/usr/bin/systemctl") ? "/usr/bin/systemctl" : "/bin/systemctl";
    // A private context turns the asynchronous run into a plain call: run() returns once the
    // coroutine has finished, so the future is ready by the time get() is called, which rethrows
    // whatever the coroutine threw.
    asio::io_context context(1);
    ChildProcessRunOptions options;
    options.process.errorOutput = ErrorOutput::capture;
    options.timeout = std::chrono::seconds(30);
    auto future = asio::co_spawn(context, ChildProcess::run(SystemClock::shared(), program, arguments, options),
                                 asio::use_future);
    context.run();
    ChildProcessResult result;
    try {
        result = future.get();
    } catch (const ChildProcessError& error) {
        throw UserError(fmt::format("systemctl could not be started: {}", error.what()));
    }
    if (!result.status.succeeded())
        throw UserError(fmt::format("systemctl {} failed: {}", fmt::join(arguments, " "),
                                    result.errorOutput.empty() ? "it gave no reason." : result.errorOutput));
}

SystemdPowerHelperService::SystemdPowerHelperService(Folders folders, Systemctl systemctl, MayWrite mayWrite)
    : folders_(std::move(folders)), systemctl_(std::move(systemctl)), mayWrite_(std::move(mayWrite)) {}

// access() answers for the real user ID, and a folder that does not exist counts as not writable.
bool SystemdPowerHelperService::mayWrite(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

bool SystemdPowerHelperService::unitFolderWritable() const { return mayWrite_(folders_.unitFolder); }

// The order of checks matters: a missing source wins over everything, then installed copies, and
// write access counts only when a copy is missing. The error_code overloads make a path that
// cannot be examined count as absent instead of throwing.
PowerHelperService::Status SystemdPowerHelperService::status() const {
    std::error_code error;
    if (!std::filesystem::exists(folders_.unitSource / socketUnit, error)
        || !std::filesystem::exists(folders_.unitSource / serviceUnit, error))
        return Status::notFound;
    // Judged by the two files alone; systemd is not asked.
    if (std::filesystem::exists(folders_.unitFolder / socketUnit, error)
        && std::filesystem::exists(folders_.unitFolder / serviceUnit, error))
        return Status::enabled;
    return unitFolderWritable() ? Status::notRegistered : Status::requiresApproval;
}

// The command repeats by hand what registerService does: copy both units, reload, enable the
// socket.
std::string SystemdPowerHelperService::approvalSentence() const {
    return fmt::format("Vistagon’s power helper needs root rights to be installed: run “sudo cp {0}/{1} {0}/{2} {3}/ "
                       "&& sudo systemctl daemon-reload && sudo systemctl enable --now {1}” in a terminal.",
                       folders_.unitSource.string(), socketUnit, serviceUnit, folders_.unitFolder.string());
}

void SystemdPowerHelperService::registerService() {
    const auto current = status();
    if (current == Status::notFound)
        throw UserError(fmt::format("Vistagon’s power helper is missing from this installation ({} holds no units).",
                                    folders_.unitSource.string()));
    if (current == Status::requiresApproval)
        throw UserError(approvalSentence());
    // Both files must be in place before the reload. Registering again while already enabled
    // overwrites the copies with the installation's current units.
    for (const char* unit : {serviceUnit, socketUnit})
        AtomicFile::write(folders_.unitFolder / unit, AtomicFile::read(folders_.unitSource / unit), 0644);
    systemctl_({"daemon-reload"});
    // Only the socket is enabled; the service is left for the socket to start.
    systemctl_({"enable", "--now", socketUnit});
}

// As an awaitable, nothing here runs until it is awaited, and the errors surface there.
asio::awaitable<void> SystemdPowerHelperService::unregisterService() {
    if (!unitFolderWritable())
        throw UserError(fmt::format("Vistagon’s power helper needs root rights to be removed: run “sudo systemctl "
                                    "disable --now {0} && sudo rm {1}/{0} {1}/{2}” in a terminal.",
                                    socketUnit, folders_.unitFolder.string(), serviceUnit));
    // Stopping the socket first: a helper started meanwhile would find its units gone.
    if (std::filesystem::exists(folders_.unitFolder / socketUnit))
        systemctl_({"disable", "--now", socketUnit, serviceUnit});
    // A unit that is already gone is no error, so a half-finished removal can be repeated.
    std::error_code ignored;
    std::filesystem::remove(folders_.unitFolder / socketUnit, ignored);
    std::filesystem::remove(folders_.unitFolder / serviceUnit, ignored);
    systemctl_({"daemon-reload"});
    co_return;
}

}  // namespace vistagon
