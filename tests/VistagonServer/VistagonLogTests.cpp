/*
 * Tests which log records the application writes and which it holds back. VistagonLog keeps state
 * for the whole process: the polled actions that are failing now, and the last search summary.
 * Tests therefore use televisions of their own or first bring the summary to a known value. A
 * LogCapture made before the calls collects the records, which are then compared by level and
 * message. The last tests cover the hook that forwards the HTTP server's messages to the same log
 * and to a line handler.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VistagonServer/VistagonLog.h"

using HttpLogLevel = vistagon::HttpLogLevel;
using vistagon::LogLevel;
using vistagon::LogRecord;
using vistagon::VistagonLog;
namespace logging = vistagon::logging;

namespace {

// The failing set lives as long as the process, so every test uses TVs of its own.
VistagonLog::Device tv(const std::string& key) { return {"Bravia", "http://10.0.0.2/" + key}; }

// Drops category and subsystem, so a whole capture can be compared with a list of levels and
// messages in one step.
std::vector<std::pair<LogLevel, std::string>> lines(const std::vector<LogRecord>& records) {
    std::vector<std::pair<LogLevel, std::string>> result;
    for (const auto& record : records)
        result.emplace_back(record.level, record.message);
    return result;
}

using Lines = std::vector<std::pair<LogLevel, std::string>>;

}  // namespace

TEST(VistagonLog, CategoriesShareOneSubsystem) {
    const std::vector<std::pair<const vistagon::Logger*, std::string>> loggers = {
        {&VistagonLog::discovery(), "Discovery"}, {&VistagonLog::television(), "Television"},
        {&VistagonLog::serving(), "Serving"},     {&VistagonLog::playback(), "Playback"},
        {&VistagonLog::remote(), "Remote"},       {&VistagonLog::power(), "Power"},
        {&VistagonLog::listening(), "Listening"}, {&VistagonLog::powerHelper(), "PowerHelper"},
    };
    for (const auto& [logger, category] : loggers) {
        EXPECT_EQ(logger->subsystem(), "app.norvedal.vistagon");
        EXPECT_EQ(logger->category(), category);
    }
    // Compares addresses: a second call must return the same logger and not an equal copy.
    EXPECT_EQ(&VistagonLog::serving(), &VistagonLog::serving());
}

TEST(VistagonLog, PolledActionIsLoggedOncePerOutage) {
    logging::LogCapture capture;
    const auto device = tv("outage");
    // Four failures in a row give one record, which also says that the next ones are not logged.
    for (int sample = 0; sample < 4; ++sample)
        VistagonLog::noteAnswer(device, "GetPositionInfo", "timed out");
    VistagonLog::noteAnswer(device, "GetPositionInfo", std::nullopt);
    // The outage ended with the answer before, so this second success writes nothing.
    VistagonLog::noteAnswer(device, "GetPositionInfo", std::nullopt);
    // The success in between makes this a new outage, so it is logged again, now with its own
    // reason.
    VistagonLog::noteAnswer(device, "GetPositionInfo", "refused");
    VistagonLog::noteAnswer(device, "GetPositionInfo", "refused");

    EXPECT_EQ(lines(capture.records("Television")),
              (Lines{{LogLevel::error, "Bravia GetPositionInfo: timed out; not logged again until it answers"},
                     {LogLevel::notice, "Bravia GetPositionInfo: answers again"},
                     {LogLevel::error, "Bravia GetPositionInfo: refused; not logged again until it answers"}}));
    // Counts the records of all categories, so nothing extra went elsewhere.
    EXPECT_EQ(capture.records().size(), 3u);
}

TEST(VistagonLog, OutagesAreKeptApartByTelevisionAndAction) {
    logging::LogCapture capture;
    const auto first = tv("apart-1");
    // Both televisions have the name "Bravia" and differ only in their address, so outages cannot
    // be told apart by name.
    const auto second = tv("apart-2");
    VistagonLog::noteAnswer(first, "GetVolume", "500");
    VistagonLog::noteAnswer(second, "GetVolume", "500");
    VistagonLog::noteAnswer(first, "GetMute", "500");
    VistagonLog::noteAnswer(first, "GetTransportInfo", "500");
    VistagonLog::noteAnswer(first, "GetMediaInfo", "500");
    // Repeats the first call, and is the one of the six that adds no record: television, action
    // and outage are the same.
    VistagonLog::noteAnswer(first, "GetVolume", "500");
    EXPECT_EQ(capture.records().size(), 5u);
}

TEST(VistagonLog, PolledSuccessWithoutOutageLogsNothing) {
    logging::LogCapture capture;
    // A first answer without an earlier failure is no recovery, so "answers again" must not
    // appear.
    VistagonLog::noteAnswer(tv("healthy"), "GetTransportInfo", std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST(VistagonLog, OtherActionsAreLoggedEveryTime) {
    logging::LogCapture capture;
    const auto device = tv("play");
    VistagonLog::noteAnswer(device, "Play", "701 Transition not available");
    VistagonLog::noteAnswer(device, "Play", "701 Transition not available");
    // For actions that are not polled a success is logged too, as "OK", even right after failures.
    VistagonLog::noteAnswer(device, "Play", std::nullopt);
    // Case counts: this is not the polled action.
    VistagonLog::noteAnswer(device, "getvolume", std::nullopt);
    EXPECT_EQ(lines(capture.records("Television")),
              (Lines{{LogLevel::error, "Bravia Play: 701 Transition not available"},
                     {LogLevel::error, "Bravia Play: 701 Transition not available"},
                     {LogLevel::notice, "Bravia Play: OK"},
                     {LogLevel::notice, "Bravia getvolume: OK"}}));
}

TEST(VistagonLog, ConcurrentFailuresOfOneActionLogOnce) {
    logging::LogCapture capture;
    const auto device = tv("concurrent");
    std::vector<std::thread> threads;
    // Eight threads with 50 calls each report the same failure 400 times. One record results only
    // if checking for the outage and noting it are a single step; with a gap between them, two
    // threads could both log.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&device] {
            for (int i = 0; i < 50; ++i)
                VistagonLog::noteAnswer(device, "GetMute", "gone");
        });
    // All threads must have ended before the records are counted and before device, which they
    // hold by reference, goes away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST(VistagonLog, SearchSummaryIsSortedAndNotRepeated) {
    logging::LogCapture capture;
    // An earlier test may have left the same summary behind, which would silence the first call
    // below. This different search replaces it, and clear() then drops its record.
    VistagonLog::noteFound(9, 9, {"earlier search"});
    capture.clear();
    VistagonLog::noteFound(2, 1, {"b-model", "Chromecast", "A-model"});
    // Models are sorted before the comparison, so another order of the same models is not a new
    // result.
    VistagonLog::noteFound(2, 1, {"Chromecast", "A-model", "b-model"});
    VistagonLog::noteFound(2, 1, {"A-model", "b-model", "Chromecast"});
    VistagonLog::noteFound(1, 1, {"A-model", "Chromecast"});
    // Logged although the same summary appeared before, because a search is compared with the last
    // one and not with all earlier ones.
    VistagonLog::noteFound(2, 1, {"A-model", "b-model", "Chromecast"});

    // Sorting goes by character code, so capitals come first and "Chromecast" stands before
    // "b-model".
    EXPECT_EQ(lines(capture.records("Discovery")),
              (Lines{{LogLevel::notice, "Found 2 UPnP and 1 Cast: A-model, Chromecast, b-model"},
                     {LogLevel::notice, "Found 1 UPnP and 1 Cast: A-model, Chromecast"},
                     {LogLevel::notice, "Found 2 UPnP and 1 Cast: A-model, Chromecast, b-model"}}));
}

TEST(VistagonLog, EmptySearchEndsWithColonAndBlank) {
    logging::LogCapture capture;
    // Makes sure that the empty search after it is a change and so gets logged.
    VistagonLog::noteFound(0, 1, {"unknown"});
    VistagonLog::noteFound(0, 0, {});
    // An empty result is held back when repeated, like any other.
    VistagonLog::noteFound(0, 0, {});
    const auto records = capture.records("Discovery");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Found 0 UPnP and 1 Cast: unknown");
    // With no models the text ends after the colon and its blank.
    EXPECT_EQ(records[1].message, "Found 0 UPnP and 0 Cast: ");
}

// Seven server levels map onto five log levels: trace joins debug, warning joins notice, and
// critical becomes fault.
TEST(VistagonLog, ServerRecordLevels) {
    const std::vector<std::pair<HttpLogLevel, LogLevel>> table = {
        {HttpLogLevel::trace, LogLevel::debug},    {HttpLogLevel::debug, LogLevel::debug},
        {HttpLogLevel::info, LogLevel::info},      {HttpLogLevel::notice, LogLevel::notice},
        {HttpLogLevel::warning, LogLevel::notice}, {HttpLogLevel::error, LogLevel::error},
        {HttpLogLevel::critical, LogLevel::fault},
    };
    for (const auto& [framework, unified] : table)
        EXPECT_EQ(VistagonLog::levelOf(framework), unified) << static_cast<int>(framework);
}

TEST(VistagonLog, ServerRecordsFromNoticeUpReachTheServerCategory) {
    logging::LogCapture capture;
    const auto hook = VistagonLog::serverLogHook();
    hook(HttpLogLevel::trace, "trace");
    hook(HttpLogLevel::debug, "debug");
    hook(HttpLogLevel::info, "info");
    hook(HttpLogLevel::notice, "listening on 127.0.0.1:8200");
    // The message must come through with its %s unchanged, so it may not be used as a format
    // string.
    hook(HttpLogLevel::warning, "slow client %s");
    hook(HttpLogLevel::error, "accept failed");
    hook(HttpLogLevel::critical, "cannot bind");

    // Reads all categories, so the loop also proves that no server record landed outside "Server".
    // Of the seven calls the first three lie below notice and leave no record.
    const auto records = capture.records();
    for (const auto& record : records) {
        EXPECT_EQ(record.category, "Server");
        EXPECT_EQ(record.subsystem, "app.norvedal.vistagon");
    }
    EXPECT_EQ(lines(records), (Lines{{LogLevel::notice, "listening on 127.0.0.1:8200"},
                                     {LogLevel::notice, "slow client %s"},
                                     {LogLevel::error, "accept failed"},
                                     {LogLevel::fault, "cannot bind"}}));
}

TEST(VistagonLog, ServerRecordsFromNoticeUpAlsoReachTheLabelledStandardErrorHandler) {
    logging::LogCapture capture;
    std::vector<std::string> printed;
    // The handler stores into printed by reference and copies each line, as a string_view need not
    // outlive the call.
    const auto hook = VistagonLog::serverLogHook([&](std::string_view line) { printed.emplace_back(line); });
    for (const auto level : {HttpLogLevel::trace, HttpLogLevel::debug, HttpLogLevel::info, HttpLogLevel::notice,
                             HttpLogLevel::warning, HttpLogLevel::error, HttpLogLevel::critical})
        hook(level, "record");
    EXPECT_EQ(capture.records("Server").size(), 4u);
    // Needed before the loop, which uses the index of each printed line to look up its level.
    ASSERT_EQ(printed.size(), 4u);
    // Printed lines keep the server's own level names: a warning says "warning" here, though its
    // log record has the level notice.
    const std::vector<std::string> levels = {"notice", "warning", "error", "critical"};
    // Only the end is compared, because each line starts with the current time.
    for (std::size_t index = 0; index < printed.size(); ++index)
        EXPECT_TRUE(printed[index].ends_with(" " + levels[index] + " Vistagon : record")) << printed[index];

    // 2001-01-01 00:00:00 UTC, in the handler's own time format.
    const auto time = std::chrono::system_clock::from_time_t(978307200) + std::chrono::milliseconds(999);
    EXPECT_EQ(VistagonLog::serverStandardErrorLine(HttpLogLevel::warning, "slow client %s", time),
              "2001-01-01T00:00:00+0000 warning Vistagon : slow client %s");
}
