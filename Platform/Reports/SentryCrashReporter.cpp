/*
 * Turns crash records and captured events into envelopes and posts them to the service. The public
 * methods post work to the reporter's thread, where process adds the defaults, asks the
 * before-send hook and then delivers, drops or holds the event. The `records` map ties an event id
 * to its locked file, so a later verdict or discard can find the file to remove. A busy count
 * covers posted work and deliveries, and waitUntilIdle waits for it to reach zero.
 */
#include "Platform/Reports/SentryCrashReporter.h"
#include "Platform/LoopThread.h"

#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "Platform/JsonCoding.h"
#include "Platform/Log.h"
#include "Platform/Reports/CrashCapture.h"
#include "Platform/Reports/CrashRecord.h"
#include "Platform/Reports/ReportDelivery.h"
#include "Platform/SystemDescription.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

const Logger& reportLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Diagnostics");
    return logger;
}

// Matches the sdk name and version written in addDefaults; change them together.
constexpr std::string_view clientName = "vistagon.native/0.1";

std::string isoTime(std::chrono::system_clock::time_point time) {
    // Rounds down to whole seconds, so 12:00:00.9 gives 12:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t value = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    ::gmtime_r(&value, &parts);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace

struct SentryCrashReporter::Impl {
    // `this->settings` is the member; the plain name would mean the parameter, which has already
    // been moved from.
    explicit Impl(Settings settings) : settings(std::move(settings)), client(loop.executor(), this->settings.tls) {}

    // Everything after `busy` is touched on the reporter's thread only. The context goes last: the work it still
    // holds when the reporter goes refers to the rest.
    Settings settings;
    LoopThread loop;
    asio::io_context& context = loop.context();
    HttpClient client;

    std::mutex mutex;
    std::condition_variable idle;
    std::size_t busy = 0;  // under `mutex`: posted work and deliveries not yet finished

    bool started = false;
    CrashReporterOptions options;
    // An entry keeps its file locked. Erasing it without unlinking leaves the record for a later
    // start.
    std::map<std::string, ClaimedCrashRecord> records;  // by event id

    // Runs `work` on the reporter's thread, counted as busy until it returns.
    template <typename Work>
    void post(Work work) {
        // Counted on the caller's thread before posting, so a waitUntilIdle right after a capture
        // already sees the work.
        enter();
        asio::post(context, [this, work = std::move(work)]() mutable {
            work(*this);
            leave();
        });
    }
    void enter() {
        std::lock_guard lock(mutex);
        ++busy;
    }
    void leave() {
        std::lock_guard lock(mutex);
        if (--busy == 0)
            idle.notify_all();
    }

    void takeEarlierRecords() {
        for (auto& claimed : claimCrashRecords(settings.recordsFolder)) {
            const auto record = CrashRecord::parse(claimed.bytes);
            if (!record) {
                // Empty (a run that was killed before it could crash) or cut short: nothing to tell.
                ::unlink(claimed.path.c_str());
                continue;
            }
            auto event = record->event();
            // Stored before process runs, because a drop verdict looks the record up by id to
            // remove it.
            records.emplace(event.id(), std::move(claimed));
            process(std::move(event));
        }
    }

    void process(CrashEvent event) {
        // Defaults come before the hook, so the hook sees the event as it would be sent and its
        // changes are not overwritten.
        addDefaults(event, options);
        const CrashVerdict verdict = options.beforeSend ? options.beforeSend(event) : CrashVerdict::send;
        switch (verdict) {
        case CrashVerdict::send: deliver(std::move(event)); break;
        case CrashVerdict::drop: removeRecord(event.id()); break;
        // The record stays in the map with its lock held, until discard removes it or the reporter
        // goes.
        case CrashVerdict::hold: break;
        }
    }

    void removeRecord(const std::string& id) {
        // Events from capture have no record, so finding none is normal.
        const auto found = records.find(id);
        if (found == records.end())
            return;
        ::unlink(found->second.path.c_str());
        // Erased after the unlink: releasing the lock first would let another start claim the file
        // and send it again.
        records.erase(found);
    }

    void deliver(CrashEvent event) {
        // Called from work that is itself still counted, so the count cannot touch zero between
        // the two. The completion handler runs after an exception as well, which keeps the count
        // balanced.
        enter();
        asio::co_spawn(context, send(std::move(event), options), [this](std::exception_ptr) { leave(); });
    }

    // The options are a copy, so a close and a new start with other options do not change a
    // delivery under way.
    asio::awaitable<void> send(CrashEvent event, CrashReporterOptions sending) {
        const std::string id = event.id();
        HttpClientRequest request =
            HttpClientRequest::post(sending.dsn.envelopeURL(), {}, envelope(event, sending.dsn));
        request.headers.set("Content-Type", "application/x-sentry-envelope");
        request.headers.set("X-Sentry-Auth", sending.dsn.authHeader(clientName));
        request.timeout = sending.requestTimeout;
        if (co_await deliverWithOneRetry(client, std::move(request), reportLog(), "Crash report " + id)) {
            removeRecord(id);
            co_return;
        }
        // Not lost: a crash record stays for the next start.
        records.erase(id);
    }
};

SentryCrashReporter::SentryCrashReporter(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

SentryCrashReporter::~SentryCrashReporter() {
    // Deliveries stopped mid-way go with the context, after the rest.
    impl_->loop.stop();
}

void SentryCrashReporter::start(CrashReporterOptions options) {
    // Runs on the caller's thread before anything is posted, so capturing is in place when start
    // returns. A failure is only logged, and the records of earlier runs are still handled.
    if (impl_->settings.captureCrashes) {
        try {
            CrashCapture::install(impl_->settings.recordsFolder);
        } catch (const std::exception& error) {
            reportLog().error("Crashes of this run will not be reported: {}", error.what());
        }
    }
    impl_->post([options = std::move(options)](Impl& impl) mutable {
        // A second start keeps the first options and does not read the records again, unless close
        // came between.
        if (impl.started)
            return;
        impl.started = true;
        impl.options = std::move(options);
        impl.takeEarlierRecords();
    });
}

void SentryCrashReporter::capture(CrashEvent event) {
    impl_->post([event = std::move(event)](Impl& impl) mutable {
        // Checked when the work runs, not when capture is called: work runs in posting order, so
        // an event captured right after start is accepted.
        if (impl.started)
            impl.process(std::move(event));
    });
}

void SentryCrashReporter::discard(const std::vector<std::string>& eventIDs) {
    // No check of `started`, so held records can also be removed after close.
    impl_->post([eventIDs](Impl& impl) {
        for (const auto& id : eventIDs)
            impl.removeRecord(id);
    });
}

void SentryCrashReporter::close() {
    // Affects only work posted later; deliveries under way are not cancelled, and held records
    // stay locked while the reporter lives.
    impl_->post([](Impl& impl) { impl.started = false; });
}

// Must not be called on the reporter's thread, for instance from the hook: the calling work is
// itself counted, so the wait would not end. Held events do not count as busy.
void SentryCrashReporter::waitUntilIdle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->busy == 0; });
}

void SentryCrashReporter::addDefaults(CrashEvent& event, const CrashReporterOptions& options) {
    // Read once and reused for each event.
    static const SystemDescription system = SystemDescription::current();
    auto& body = event.body;
    body["release"] = options.release;
    body["environment"] = options.environment;
    if (!body.contains("server_name"))
        body["server_name"] = system.hostName;
    // Indexing creates a null entry when the key is missing, which the object check then replaces.
    // Other contexts the event brought are kept, but "os" is overwritten.
    auto& contexts = body["contexts"];
    if (!contexts.is_object())
        contexts = nlohmann::json::object();
    contexts["os"] = {{"type", "os"}, {"name", "Linux"}, {"version", system.kernel}, {"build", system.distribution}};
    // Merged rather than replaced: arch and model are set here, while a name the event already has
    // stays.
    auto& device = contexts["device"];
    if (!device.is_object())
        device = {{"type", "device"}};
    device["arch"] = system.machine;
    device["model"] = system.model;
    if (!device.contains("name"))
        device["name"] = system.hostName;
    body["sdk"] = {{"name", "vistagon.native"}, {"version", "0.1"}};
}

std::string SentryCrashReporter::envelope(const CrashEvent& event, const SentryDSN& dsn) {
    // Encoded first because the item header states its length in bytes, not counting the newline
    // added after it. A payload of 500 bytes gives a length of 500.
    const std::string payload = JsonCoding::encode(event.body);
    const nlohmann::json header{
        {"event_id", event.id()}, {"dsn", dsn.text}, {"sent_at", isoTime(std::chrono::system_clock::now())}};
    const nlohmann::json item{{"type", "event"}, {"length", payload.size()}};
    // Newlines separate the envelope header, the item header and the payload, so each header must
    // encode to a single line.
    return JsonCoding::encode(header) + "\n" + JsonCoding::encode(item) + "\n" + payload + "\n";
}

}  // namespace vistagon
