// The phone remote's settings and lifecycle: the two settings, the chain of starts and stops, and the server's start
// and stop.
#include "Vistagon/Core/PhoneRemote.h"

#include <unistd.h>

#include <array>
#include <chrono>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/AtomicFile.h"
#include "Platform/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "VistagonServer/ResourceBundle.h"

#ifndef VISTAGON_PROJECT_VERSION
// A build that passes no version still compiles; `start` hands this text to the server as the
// application's version.
#define VISTAGON_PROJECT_VERSION ""
#endif

namespace vistagon {

namespace {

constexpr std::string_view enabledKey = "phoneRemoteEnabled";
constexpr std::string_view acceptsMediaKey = "phoneRemoteAcceptsMedia";

std::int64_t secondsSince1970(WallTime time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Returns a reference, so a clock given in the services has to outlive whatever keeps it, here the
// server and the update loop as well as the remote.
Clock& clockOf(const PhoneRemote::Services& services) {
    return services.clock != nullptr ? *services.clock : SystemClock::shared();
}

/// A value of /etc/machine-info as the shell would read it: quotes removed, backslash escapes undone.
std::string unquoted(std::string_view value) {
    // `quote` holds the quote character that is open, or 0 outside quotes. In `"Kid's PC"` the
    // double quote opens, the apostrophe differs from it and is kept as text, and the last double
    // quote closes: the result is `Kid's PC`.
    std::string result;
    char quote = 0;
    for (std::size_t index = 0; index < value.size(); ++index) {
        const char character = value[index];
        if (quote == 0 && (character == '"' || character == '\'')) {
            quote = character;
        } else if (character == quote) {
            quote = 0;
        } else if (character == '\\' && quote != '\'' && index + 1 < value.size()) {
            // Takes the character after the backslash as it is, so an escaped quote doesn't close
            // the value. Inside single quotes, or as the very last character, a backslash falls
            // through and stays in the text.
            result += value[++index];
        } else {
            result += character;
        }
    }
    return result;
}

asio::awaitable<std::shared_ptr<remote::RemoteServer>>
makeServer(asio::any_io_executor engine, remote::RemoteServer::Configuration configuration,
           std::weak_ptr<remote::RemoteBackend> backend, std::shared_ptr<ServiceAdvertiser> advertiser, Clock& clock) {
    auto server = remote::RemoteServer::make(std::move(engine), std::move(configuration), std::move(backend),
                                             std::move(advertiser), clock);
    server->start();
    co_return server;
}

// The parameter lives in the coroutine's frame, so the server exists until its stop has finished,
// although `PhoneRemote::stop` has already emptied `server_`.
asio::awaitable<void> stopServer(std::shared_ptr<remote::RemoteServer> server) { co_await server->stop(); }

}  // namespace

std::string PhoneRemote::startFailureSentence() {
    return localized("Vistagon could not start the phone remote. Another app may be using port 8210.");
}

// Goes through the text line by line and returns the first value that isn't blank. With
// `PRETTY_HOSTNAME=""` on one line and `PRETTY_HOSTNAME=Den` on a later one, the result is `Den`.
std::optional<std::string> PhoneRemote::prettyHostName(std::string_view machineInfo) {
    std::size_t start = 0;
    while (start < machineInfo.size()) {
        auto end = machineInfo.find('\n', start);
        if (end == std::string_view::npos)
            end = machineInfo.size();
        const auto trimmed = text::trimmed(machineInfo.substr(start, end - start));
        // Moved on before the checks below, so that a skipped line can't be read again. After a
        // last line without a newline, `start` is one past the size and the loop ends.
        start = end + 1;
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!trimmed.starts_with(key))
            continue;
        const auto name = unquoted(trimmed.substr(key.size()));
        const auto clean = text::trimmed(name);
        if (!clean.empty())
            return text::repairedUTF8(clean);
    }
    return std::nullopt;
}

std::string PhoneRemote::computerName() {
    if (const auto info = AtomicFile::readIfPresent("/etc/machine-info", 65536))
        if (auto pretty = prettyHostName(*info))
            return std::move(*pretty);
    // The array starts out zeroed and one byte less than its size is offered, so the name ends in
    // a zero even when `gethostname` cuts it off without writing one.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != 0)
        return text::repairedUTF8(name.data());
    return "Linux";
}

// Members are initialized in the order the class declares them: `libraryRevision` comes before
// `services_`, so it reads the clock from the parameter before that is moved from. Declaring
// `services_` earlier would break this.
PhoneRemote::PhoneRemote(Services services, Lifecycle lifecycle)
    : libraryRevision("libraryRevision", changes_, secondsSince1970(clockOf(services).wallNow())),
      services_(std::move(services)), lifecycle_(std::move(lifecycle)) {}

PhoneRemote::~PhoneRemote() {
    for (const auto& task : lifecycleTasks_)
        task.cancel();
    for (const auto& task : tasks_)
        task.cancel();
    if (updates_)
        updates_->cancel();
    if (invitationExpiry_)
        invitationExpiry_->cancel();
    // A confirmation still waiting ends declined rather than never.
    if (pairingAnswer_)
        pairingAnswer_->send(remote::PairingAnswer::declined());
}

Subscription PhoneRemote::observeFields(std::function<void(std::string_view field)> callback) {
    return changes_.subscribe(std::move(callback));
}

Clock& PhoneRemote::clock() const { return clockOf(services_); }

bool PhoneRemote::isEnabled() const { return services_.defaults->boolValue(enabledKey).value_or(false); }

void PhoneRemote::setEnabled(bool enabled) {
    if (enabled == isEnabled())
        return;
    // Stored before the task is queued, because `runLifecycle` takes no value along and reads the
    // setting when its turn comes.
    services_.defaults->setBool(enabledKey, enabled);
    applyEnabled();
}

bool PhoneRemote::isAcceptingMedia() const { return services_.defaults->boolValue(acceptsMediaKey).value_or(true); }

void PhoneRemote::setAcceptsMedia(bool accepts) { services_.defaults->setBool(acceptsMediaKey, accepts); }

void PhoneRemote::useUITestPort(std::uint16_t port) {
    services_.server.port = port;
    services_.server.uiTesting = true;
}

// Builds a chain in which each task waits for the one queued before it. If the setting goes on,
// off and on again while a first start is still running, the two later tasks both read "on", and
// once that start has succeeded `start` returns at its check for a running server.
void PhoneRemote::applyEnabled() {
    std::erase_if(lifecycleTasks_, [](const ModelTask& task) { return task.finished(); });
    std::optional<ModelTask> previous;
    if (!lifecycleTasks_.empty())
        previous = lifecycleTasks_.back();
    lifecycleTasks_.push_back(ModelTask::start(services_.main, runLifecycle(std::move(previous))));
}

asio::awaitable<void> PhoneRemote::runLifecycle(std::optional<ModelTask> previous) {
    // Each start or stop begins after the one before has ended, and acts on the setting of that moment.
    if (previous)
        co_await previous->wait();
    const bool enabled = isEnabled();
    if (lifecycle_)
        co_await lifecycle_(*this, enabled);
    else if (enabled)
        co_await start();
    else
        co_await stop();
}

asio::awaitable<void> PhoneRemote::start() {
    if (server_ || !isEnabled())
        co_return;
    status.set(Status::starting());
    const auto& settings = services_.server;
    std::shared_ptr<remote::RemoteServer> server;
    try {
        // The configuration is put together inside the `try`, so an exception while finding the
        // computer's name or the folder also ends in `failed` instead of leaving the status at
        // `starting`.
        remote::RemoteServer::Configuration configuration;
        configuration.name = settings.name.empty() ? computerName() : settings.name;
        configuration.appVersion = VISTAGON_PROJECT_VERSION;
        configuration.port = settings.port;
        configuration.address = settings.address;
        configuration.directory = Paths::applicationSupportFolder() / "Remote";
        configuration.advertises = settings.advertiser != nullptr;
        // The identity is read or made and the port bound on the engine: no socket is opened on the main thread.
        auto making =
            makeServer(services_.engine, std::move(configuration), weak_from_this(), settings.advertiser, clock());
        server = co_await runOn(services_.engine, std::move(making));
    } catch (const std::exception&) {
        // One sentence whatever the cause: a taken port is by far the likeliest.
        status.set(Status::failed(startFailureSentence()));
        co_return;
    }
    // Set only once the server runs: after a failure it stays null, and a later `start` isn't
    // turned away by the check at the top. It has to be set before the calls below, since state
    // pushes and `openPairing` do nothing without a server.
    server_ = server;
    status.set(Status::on());
    devices.set(server->pairedDevices());
    startUpdates();
    if (settings.uiTesting) {
        co_await openPairing();
        // Comes after `openPairing`, which provides the invitation; when none was made, no file is
        // written.
        writeInvitationFile();
    }
}

// Works from any state: without a server it still clears the invitation and sets the status to
// `off`, which also replaces an earlier `failed`.
asio::awaitable<void> PhoneRemote::stop() {
    if (updates_) {
        updates_->cancel();
        updates_.reset();
    }
    invitation.set(std::nullopt);
    if (invitationExpiry_)
        invitationExpiry_->cancel();
    // `server_` becomes null before the wait below. Other work on the main executor that runs
    // while the server is stopping, such as a push, then finds no server and returns.
    const auto server = std::exchange(server_, nullptr);
    if (server) {
        auto stopping = stopServer(server);
        co_await runOn(services_.engine, std::move(stopping));
    }
    status.set(Status::off());
}

void PhoneRemote::writeInvitationFile() const {
    if (!invitation.get())
        return;
    try {
        // The code lets anyone pair while the window is open: the file is the user's alone.
        AtomicFile::write(Paths::homeFolder() / "remote-invitation.txt", invitation.get()->url(), 0600);
    } catch (const std::exception&) {
        // The UI test that reads it fails on its own; the remote runs regardless.
    }
}

// Finished tasks are dropped here, on each new call, so `tasks_` doesn't grow with every push.
void PhoneRemote::spawn(std::function<asio::awaitable<void>(std::shared_ptr<PhoneRemote>)> task) {
    std::erase_if(tasks_, [](const ModelTask& running) { return running.finished(); });
    // The lambda captures nothing and gets its values as parameters, which are kept in the
    // coroutine's frame; captures would be gone with the temporary lambda before the task ran.
    // `task` stays in that frame until the work it started has ended. The weak pointer is locked
    // only when the task begins, so a queued task doesn't keep the remote alive.
    tasks_.push_back(ModelTask::start(
        services_.main,
        [](std::weak_ptr<PhoneRemote> weak,
           std::function<asio::awaitable<void>(std::shared_ptr<PhoneRemote>)> task) -> asio::awaitable<void> {
            auto remote = weak.lock();
            if (!remote)
                co_return;
            co_await task(std::move(remote));
        }(weak_from_this(), std::move(task))));
}

}  // namespace vistagon
