// `vistagon-dev reports …`: what the crash reports, usage signals and feedback mail would send, and the update
// feed's verdict, without sending anything.
#include "tools/vistagon-dev/Subcommands.h"

#include <iostream>
#include <ostream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/BundleInfo.h"
#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Platform/Reports/CrashCapture.h"
#include "Platform/Reports/CrashRecord.h"
#include "Platform/Reports/HttpUpdateFeed.h"
#include "Platform/Reports/HttpUsageSignals.h"
#include "Platform/Reports/SentryCrashReporter.h"
#include "Platform/SystemDescription.h"
#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Core/Feedback.h"
#include "VistagonServer/Television/TelevisionError.h"

namespace vistagon::dev {

namespace {

namespace asio = boost::asio;

CrashReporterOptions optionsOf(const BundleInfo& bundle) {
    CrashReporterOptions options;
    options.release = "vistagon@" + bundle.version().value_or("?") + "+" + bundle.build().value_or("?");
    options.environment = bundle.crashReportEnvironment();
    return options;
}

// The event as the hook would let it go: with what every event carries, then scrubbed.
nlohmann::json asSent(CrashEvent event, const BundleInfo& bundle) {
    // Scrubbing comes last so that it also covers what the defaults add. The event is a copy, so
    // the caller's own stays as it was.
    SentryCrashReporter::addDefaults(event, optionsOf(bundle));
    Diagnostics::scrub(event, Paths::homeFolder().string());
    return event.body;
}

int crash(const BundleInfo& bundle, std::ostream& out) {
    // Starts as an array, so that without any records the output is [] rather than null.
    nlohmann::json events = nlohmann::json::array();
    // Read under their locks and left in place: the application sends them at its next start.
    for (const auto& claimed : claimCrashRecords(CrashCapture::defaultFolder())) {
        // A record that does not parse is left out of the output, and the others still print.
        if (const auto record = CrashRecord::parse(claimed.bytes))
            events.push_back(asSent(record->event(), bundle));
    }
    out << JsonCoding::encode(events, {.pretty = true}) << "\n";
    return 0;
}

// Builds a playback failure from the options and prints the report it would cause. An unknown
// option prints its name and returns 64; the comma in that return statement writes the message
// first and then yields the status.
int playback(const std::vector<std::string>& arguments, const BundleInfo& bundle, std::ostream& out,
             std::ostream& err) {
    Television television;
    television.deviceName = "TV";
    std::optional<VideoURL> file;
    PlaybackKind kind = PlaybackKind::video;
    // Options come in pairs after the subcommand name at index 0. The test on i + 1 keeps the read
    // of the value in range: for "playback --model" the size is 2, so the body does not run.
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--model")
            television.model = arguments[i + 1];
        else if (arguments[i] == "--file")
            file = VideoURL::file(arguments[i + 1]);
        else if (arguments[i] == "--link")
            file = VideoURL::link(arguments[i + 1]), kind = PlaybackKind::stream;
        else if (arguments[i] == "--photo")
            file = VideoURL::file(arguments[i + 1]), kind = PlaybackKind::photo;
        else
            return err << "Unknown option " << arguments[i] << ".\n", 64;
    }
    // Without --file, --link or --photo the file stays empty and the kind stays video, so a report
    // can also be made for an attempt that has no file.
    const PlaybackAttempt attempt{television, file, kind, reportedFileType(file)};
    const Diagnostics::Attempt reported{attempt.model(), std::string(rawValue(kind)), attempt.type};
    // The failure is a fixed sample, the same on each run. It is wrapped as an exception pointer
    // because that is the form in which the report takes its error.
    const auto error = std::make_exception_ptr(TelevisionError::fault("Play", "701", "Transition not available"));
    out << JsonCoding::encode(asSent(Diagnostics::playbackReport(reported, error), bundle), {.pretty = true}) << "\n";
    return 0;
}

// Lines "Name key=value …" from standard input, as one batch of the usage-signal client.
int signals(const BundleInfo& bundle, std::istream& in, std::ostream& out) {
    // Collects the whole input before anything is printed, so the output is one body for all the
    // lines, in the order they were read.
    std::vector<std::pair<std::string, UsageSignals::Parameters>> batch;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        // A line that is empty or holds only blanks yields no name and adds nothing to the batch.
        if (!(words >> name))
            continue;
        UsageSignals::Parameters parameters;
        for (std::string pair; words >> pair;) {
            // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". A
            // word without one becomes a key with an empty value, since substr up to npos takes
            // the whole word.
            const auto equals = pair.find('=');
            parameters[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
        }
        batch.emplace_back(std::move(name), std::move(parameters));
    }
    // A bundle without an application ID or salt still gets a body, with empty strings in their
    // places.
    const UsageSignalsConfiguration configuration{Analytics::appID(bundle).value_or(""),
                                                  bundle.usageSalt().value_or("")};
    // Fixed texts stand in for the installation and the session, so no real identifier is read for
    // this output.
    const auto user = HttpUsageSignals::clientUser("<installation>", configuration.salt);
    // The body is decoded and encoded again only to print it indented.
    out << JsonCoding::encode(JsonCoding::decode(HttpUsageSignals::body(batch, configuration, user, "<session>")),
                              {.pretty = true})
        << "\n";
    return 0;
}

int feedback(const std::vector<std::string>& arguments, const BundleInfo& bundle, std::ostream& out,
             std::ostream& err) {
    std::optional<std::string> log;
    // Accepts either no option or exactly --log with a file; other argument counts and other
    // options end with the usage line and 64. A failure while reading or anonymizing the log
    // returns 1 instead, before any output.
    if (arguments.size() == 3 && arguments[1] == "--log") {
        try {
            log = Feedback::anonymize(AtomicFile::read(arguments[2]), Paths::homeFolder().string(), {});
        } catch (const std::exception& error) {
            return err << error.what() << "\n", 1;
        }
    } else if (arguments.size() != 1) {
        return err << "Usage: vistagon-dev reports feedback [--log FILE]\n", 64;
    }
    // The "log" key is added further down only when a log was given, so its absence differs from
    // an empty log.
    nlohmann::json mail{{"to", bundle.supportAddress().value_or("")},
                        {"subject", "Vistagon feedback"},
                        {"summary", Feedback::systemSummary(bundle, SystemDescription::current(), std::nullopt, {})}};
    if (log)
        mail["log"] = *log;
    out << JsonCoding::encode(mail, {.pretty = true}) << "\n";
    return 0;
}

int checkUpdates(const std::vector<std::string>& arguments, const BundleInfo& bundle, std::ostream& out,
                 std::ostream& err) {
    if (arguments.size() < 2)
        return err << "Usage: vistagon-dev reports check-updates FEED [--key BASE64] [--version V]\n", 64;
    // The bundle supplies the key and the current version, and the options below replace them. The
    // version compared is the bundle's build, not its display version, so --version takes a value
    // of that sort.
    HttpUpdateFeed::Settings settings{
        arguments[1], bundle.updatePublicKey().value_or(""), bundle.build().value_or(""), {}, std::chrono::seconds(30)};
    for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--key")
            settings.publicKey = arguments[i + 1];
        else if (arguments[i] == "--version")
            settings.currentVersion = arguments[i + 1];
    }
    // The check runs on this thread: co_spawn only queues it, run() carries it out and returns
    // when no work is left, and then the future is ready. Calling get() before run() would wait
    // forever. A failure inside the check is thrown again by get().
    asio::io_context io;
    HttpUpdateFeed feed(io.get_executor(), settings);
    auto verdict = asio::co_spawn(io, feed.check(), asio::use_future);
    io.run();
    out << describe(verdict.get()) << "\n";
    return 0;
}

}  // namespace

// The first argument picks the report and is passed on with the rest, which is why the options of
// the handlers start at index 1 or later. No argument gives an empty name, which matches none and
// ends in the usage line and 64.
int reports(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const std::string what = arguments.empty() ? "" : arguments.front();
    const BundleInfo bundle = BundleInfo::main();
    if (what == "crash")
        return crash(bundle, out);
    if (what == "playback")
        return playback(arguments, bundle, out, err);
    if (what == "signals")
        return signals(bundle, std::cin, out);
    if (what == "feedback")
        return feedback(arguments, bundle, out, err);
    if (what == "check-updates")
        return checkUpdates(arguments, bundle, out, err);
    err << "Usage: vistagon-dev reports crash|playback [--model M] [--file F|--link L|--photo F]|signals|feedback "
           "[--log FILE]|check-updates FEED [--key K] [--version V]\n";
    return 64;
}

}  // namespace vistagon::dev
