/*
 * Decides whether crash events and playback failures leave the computer, following the stored
 * choice of ask, always or never. The reporter shows each event to the `beforeSend` hook, which
 * scrubs it and answers send, drop or hold from the mutex-guarded `Gate`. Held crashes wait for a
 * prompt on the main executor; consent approves them by id and captures them again. A playback
 * failure is reported at once under always, and otherwise waits in `pendingPlayback` until it is
 * sent or replaced.
 */
#include "Vistagon/Core/Diagnostics.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Vistagon/Core/ErrorIdentity.h"
#include "Vistagon/Core/ServiceAlerts.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

// The logger is never destroyed, so code that still runs while the process exits can log.
const Logger& diagnosticsLog() {
    static const Logger& logger = *new Logger(std::string(VistagonLog::subsystem), "Diagnostics");
    return logger;
}

// With the home "/home/user", "/home/user/app/lib.so" becomes "~/app/lib.so". An empty home must
// return early: each string starts with it and would gain a "~".
void shortenHome(nlohmann::json& holder, const char* field, std::string_view home) {
    const auto found = holder.find(field);
    if (found == holder.end() || !found->is_string() || home.empty())
        return;
    const std::string text = found->get<std::string>();
    if (text.starts_with(home))
        *found = "~" + text.substr(home.size());
}

// The frames of every exception's stack trace, then of every thread's.
void shortenFramePackages(nlohmann::json& body, const char* list, std::string_view home) {
    // Expects {"values": [{"stacktrace": {"frames": [...]}}]} under `list`; parts of another shape
    // are skipped, so an odd event does not throw here.
    const auto container = body.find(list);
    if (container == body.end() || !container->is_object() || !container->contains("values"))
        return;
    for (auto& value : (*container)["values"]) {
        if (!value.is_object() || !value.contains("stacktrace") || !value["stacktrace"].is_object())
            continue;
        auto& frames = value["stacktrace"]["frames"];
        if (!frames.is_array())
            continue;
        for (auto& frame : frames)
            if (frame.is_object())
                shortenHome(frame, "package", home);
    }
}

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
ServiceAlert crashPrompt() {
    // "Send Report" must stay the first button, because `promptForCrashes` takes button 0 as
    // consent.
    return {localized("Vistagon quit unexpectedly"),
            localized("Send a crash report to the developer? It shows where in Vistagon the problem happened and "
                      "includes the Vistagon and Linux versions, but no file names, folders, or network addresses."),
            {localized("Send Report"), localized("Don't Send")},
            1,
            localized("Remember my choice"),
            std::nullopt};
}

}  // namespace

// Shared by the main side and the hook. `mode` is a copy of the stored choice, so the hook need
// not read the settings from the reporter's thread.
struct Diagnostics::Gate {
    std::mutex mutex;
    Mode mode = Mode::ask;
    std::set<std::string> approved;
    std::vector<CrashEvent> held;

    // Takes the mutex itself, so it must not be called while the caller holds it.
    void approve(const std::string& id) {
        std::lock_guard lock(mutex);
        approved.insert(id);
    }
};

std::string_view Diagnostics::rawValue(Mode mode) {
    switch (mode) {
    case Mode::ask: return "ask";
    case Mode::always: return "always";
    case Mode::never: return "never";
    }
    return "ask";
}

// Unknown text counts as ask, so a damaged setting never sends without consent.
Diagnostics::Mode Diagnostics::modeFromRaw(std::string_view raw) {
    if (raw == "always")
        return Mode::always;
    if (raw == "never")
        return Mode::never;
    return Mode::ask;
}

Diagnostics::Diagnostics(Services services) : services_(std::move(services)), gate_(std::make_shared<Gate>()) {
    if (services_.home.empty())
        services_.home = Paths::homeFolder().string();
    // Without an address `dsn_` stays empty and `start` does nothing; only an address that fails
    // to parse is logged.
    if (const auto text = services_.bundle.crashReportDSN()) {
        std::string why;
        dsn_ = SentryDSN::parse(*text, &why);
        if (!dsn_)
            diagnosticsLog().error("The crash-report address is not usable ({}); no reports are sent", why);
    }
    // Set before `start`, since the hook may read the gate from then on.
    gate_->mode = mode();
    if (isAvailable() && mode() != Mode::never)
        start();
}

Diagnostics::~Diagnostics() { *alive_ = false; }

Diagnostics::Mode Diagnostics::mode() const {
    return modeFromRaw(services_.defaults.stringValue(modeKey).value_or("ask"));
}

void Diagnostics::setMode(Mode mode) {
    try {
        services_.defaults.setString(modeKey, rawValue(mode));
    } catch (const std::exception& error) {
        diagnosticsLog().error("The crash-report choice could not be stored: {}", error.what());
    }
    {
        // The lock ends with this block, so observers and the reporter are called without the
        // mutex the hook needs.
        std::lock_guard lock(gate_->mutex);
        gate_->mode = mode;
    }
    changes.notify("mode");
    if (mode == Mode::never) {
        pendingPlayback.set(std::nullopt);
        if (started_) {
            started_ = false;
            services_.reporter.close();
        }
        return;
    }
    // Does nothing when the reporter already runs, so going from ask to always changes only the
    // gate.
    start();
}

void Diagnostics::start() {
    if (started_ || !dsn_)
        return;
    started_ = true;
    CrashReporterOptions options;
    options.dsn = *dsn_;
    options.release =
        "vistagon@" + services_.bundle.version().value_or("?") + "+" + services_.bundle.build().value_or("?");
    options.environment = services_.bundle.crashReportEnvironment();
    // The hook may outlive this object on the reporter's thread: it holds the gate and reaches back only through
    // the main executor while this object lives.
    options.beforeSend = [this, gate = gate_, alive = std::weak_ptr<bool>(alive_), home = services_.home,
                          main = services_.main](CrashEvent& event) {
        // Comes before the verdict, so a held copy is already scrubbed.
        scrub(event, home);
        std::lock_guard lock(gate->mutex);
        // An approval is used up by the pass it lets through, so one approval never sends an event twice.
        if (gate->approved.erase(event.id()) > 0 || gate->mode == Mode::always)
            return CrashVerdict::send;
        // Under ask, an event that is not fatal gets through only with an approval; a fatal one
        // goes on to be held.
        if (gate->mode == Mode::never || !event.isFatal())
            return CrashVerdict::drop;
        gate->held.push_back(event);
        // Never waits for the user: the prompt is the main executor's business.
        asio::post(main, [this, alive] {
            if (alive.lock())
                askAboutCrashes();
        });
        return CrashVerdict::hold;
    };
    services_.reporter.start(std::move(options));
}

// The body must be a JSON object, as erasing by key throws on other types; the nested parts are
// checked first.
void Diagnostics::scrub(CrashEvent& event, std::string_view home) {
    auto& body = event.body;
    body.erase("server_name");
    body.erase("user");
    if (const auto contexts = body.find("contexts"); contexts != body.end() && contexts->is_object()) {
        if (auto device = contexts->find("device"); device != contexts->end() && device->is_object())
            device->erase("name");
        if (auto app = contexts->find("app"); app != contexts->end() && app->is_object())
            app->erase("device_app_hash");
    }
    if (const auto tags = body.find("tags"); tags != body.end() && tags->is_object())
        tags->erase("app.device");
    if (const auto meta = body.find("debug_meta"); meta != body.end() && meta->is_object()) {
        if (auto images = meta->find("images"); images != meta->end() && images->is_array())
            for (auto& image : *images)
                if (image.is_object())
                    shortenHome(image, "code_file", home);
    }
    shortenFramePackages(body, "exception", home);
    shortenFramePackages(body, "threads", home);
}

// Several held crashes share one prompt. The flag needs no lock because it is used on the main
// executor only.
void Diagnostics::askAboutCrashes() {
    if (askingAboutCrashes_)
        return;
    askingAboutCrashes_ = true;
    asio::co_spawn(services_.main, promptForCrashes(), asio::detached);
}

asio::awaitable<void> Diagnostics::promptForCrashes() {
    const auto answer = co_await showAfterASecond(services_.clock, services_.alerts, crashPrompt(), alive_);
    if (!answer)
        co_return;
    const bool send = answer->button == 0;
    if (answer->suppressed)
        setMode(send ? Mode::always : Mode::never);
    std::vector<CrashEvent> taken;
    {
        std::lock_guard lock(gate_->mutex);
        // Empties the list under the lock but leaves the captures for later: the hook takes the
        // same mutex, which a thread cannot lock twice.
        taken.swap(gate_->held);
    }
    if (send) {
        for (auto& event : taken) {
            // Must come before the capture; under ask the hook would otherwise hold the event
            // again and prompt once more.
            gate_->approve(event.id());
            services_.reporter.capture(std::move(event));
        }
    } else {
        std::vector<std::string> declined;
        for (const auto& event : taken)
            declined.push_back(event.id());
        services_.reporter.discard(declined);
    }
    // Nothing suspends between the swap and this line, so a crash held in between has its posted
    // request run after the reset and gets a new prompt.
    askingAboutCrashes_ = false;
}

// Remembers the attempt as plain text for a later failure; each new start replaces the one before.
void Diagnostics::playbackStarting(const PlaybackAttempt& attempt) {
    attempt_ = Attempt{attempt.model(), std::string(vistagon::rawValue(attempt.kind)), attempt.type};
    VistagonLog::playback().notice("Starting {} {} on {}", attempt_->kind, attempt_->type, attempt_->model);
}

CrashEvent Diagnostics::playbackReport(const Attempt& attempt, const std::exception_ptr& error) {
    const ErrorIdentity identity = errorIdentity(error);
    auto event = CrashEvent::make("warning");
    event.body["message"] = "Playback failed";
    event.body["tags"] = {{"tv.model", attempt.model},
                          {"media.kind", attempt.kind},
                          {"media.type", attempt.type},
                          {"error.type", identity.type},
                          {"error.code", identity.codeText()}};
    // Reports with an equal fingerprint are grouped together, so the same error on two TV models
    // makes two groups.
    event.body["fingerprint"] = {"playback-failed", attempt.model, attempt.kind,
                                 attempt.type,      identity.type, std::to_string(identity.code)};
    return event;
}

void Diagnostics::playbackFailed(const std::exception_ptr& error, const std::string& message) {
    if (!started_ || !attempt_ || isCancellation(error))
        return;
    auto event = playbackReport(*attempt_, error);
    if (mode() == Mode::always) {
        gate_->approve(event.id());
        services_.reporter.capture(std::move(event));
        return;
    }
    // Replaces an earlier unsent report, so only the latest failure can be sent.
    pendingPlayback.set(PendingPlayback{message, std::move(event)});
}

void Diagnostics::sendPendingPlaybackReport() {
    if (!pendingPlayback.get())
        return;
    auto event = pendingPlayback.get()->event;
    // The report is a warning, not fatal, so under ask the hook would drop it without this
    // approval.
    gate_->approve(event.id());
    services_.reporter.capture(std::move(event));
    pendingPlayback.set(std::nullopt);
}

}  // namespace vistagon
