// vistagon-dev model: the headless model steered over standard input, run as the developer runs it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

/// The tool's output lines as JSON, in order.
std::vector<Json> lines(const std::string& output) {
    // Empty output gives an empty vector. A blank line or text that is no JSON makes Json::parse
    // throw, so the calling test fails instead of passing over the line.
    std::vector<Json> parsed;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line without a newline gives npos here. npos minus start is still a huge count,
        // and substr cuts it down to the rest of the text.
        const auto end = output.find('\n', start);
        parsed.push_back(Json::parse(output.substr(start, end - start)));
        // Adding 1 to npos would wrap round to 0 and parse the output again without end, so the
        // unterminated line is handled apart.
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return parsed;
}

// Whole JSON values are compared: one extra or missing key is no match, while the order of the
// keys doesn't matter. Where in the output the line stands is not checked.
bool contains(const std::vector<Json>& lines, const Json& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// One run of the tool on `library` beside a simulated TV named "Den"; `commands` makes standard input from the TV's
/// description URL.
struct ModelToolRun {
    test::CommandResult result;
    // Filled only when the tool exits with 0, so tests assert the exit status before they look
    // here.
    std::vector<Json> printed;
    /// The TV's device URL and the server's port.
    std::string device;
    std::string port;
};

// Starts the TV on its own loop thread, since its description URL has to go into the commands,
// then runs the tool to its end and stops the TV. The default sound server is a socket path that
// isn't expected to exist, so a run reaches a sound server only when a test passes one.
ModelToolRun runModelTool(const test::TemporaryFolder& folder, const std::filesystem::path& library,
                          const std::string& udn, const std::function<std::string(const std::string&)>& commands,
                          const std::string& soundServer = "unix:/nonexistent/vistagon-no-sound-server") {
    test::LoopThread loop;
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Den";
    settings.udn = udn;
    settings.host = "127.0.0.1";
    const auto television = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    ModelToolRun run;
    // Picked here and not left to the tool, because tests compare the server URL it prints, which
    // contains the port.
    run.port = std::to_string(test::unusedLoopbackPort());
    // All commands are written before the tool starts, so they can't react to its output. The end
    // of the file is the end of the session.
    test::writeFile(folder / "commands", commands(television->descriptionURL()));
    // After `sh -c SCRIPT` the arguments count from $0: the tool, the library, the port, the
    // command file and the sound server as $4. Passing them as quoted arguments keeps blanks in
    // paths whole, and exec replaces the shell, so the exit status is the tool's own.
    run.result = test::runCommand(
        {"sh", "-c", "PULSE_SERVER=\"$4\" exec \"$0\" model \"$1\" --address 127.0.0.1 --port \"$2\" < \"$3\"",
         (test::binaryFolder() / "vistagon-dev").string(), library.string(), run.port, (folder / "commands").string(),
         soundServer});
    // The tool talks to the TV until it exits, so the TV may only stop now, while its loop still
    // runs.
    loop.await(television->stop());
    // A failed run may have printed something that is no JSON. Left unparsed, it lets the caller's
    // assertion show the standard error instead of a parse exception.
    if (run.result.exitStatus == 0)
        run.printed = lines(run.result.standardOutput);
    const auto& description = television->descriptionURL();
    // Everything before "/dmr/" is kept and the control path added: HOST/dmr/x.xml gives
    // HOST/upnp/control/AVTransport1. The tool prints this URL as the key of the TV in its fields.
    run.device = description.substr(0, description.find("/dmr/")) + "/upnp/control/AVTransport1";
    return run;
}

/// The folder "Library" in `folder`, holding the tool tests' short clip under each of `names`.
std::filesystem::path clipLibrary(const test::TemporaryFolder& folder, const std::vector<std::string>& names) {
    // Made canonical at the start, because tests compare paths the tool prints with paths built
    // from this one.
    const auto library = std::filesystem::path(LibraryFolders::canonicalPath(folder / "Library"));
    std::filesystem::create_directories(library);
    // Twenty seconds of a small test picture at 5 frames a second, without a sound track. The
    // copies differ in name only, and copy_file throws if a name is given twice.
    const auto clip =
        test::ffmpegFixture("model-tool-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-t", "20",
                                                    "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    for (const auto& name : names)
        std::filesystem::copy_file(clip, library / name);
    return library;
}

// One session goes through a refused file, a play, a queued file taken by next, a pause, a stop
// and a word that is no command, then looks for the line each of them should leave.
TEST(ModelToolTest, CommandsOnStandardInputChangeTheModelAndEveryChangeIsPrinted) {
    test::TemporaryFolder folder;
    const auto library = clipLibrary(folder, {"1 First.mp4", "2-Second.mp4"});
    // Lies in the library but is no video, so playing it has to be refused.
    test::writeFile(library / "notes.txt", "no video");

    // The refused play comes before the good one, which shows that a failure doesn't end the
    // session. The second film is queued while the first plays, so that next has an entry to take.
    const auto run = runModelTool(folder, library, "uuid:5e0c7a1e-0000-4000-8000-00000000d001", [&](const auto& url) {
        return "tv " + url + "\nplay " + (library / "notes.txt").string() + "\nplay "
               + (library / "1 First.mp4").string() + "\nsample\nqueue " + (library / "2-Second.mp4").string()
               + "\nnext\npause\nstop\nrewind\n";
    });
    const auto& result = run.result;
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto& printed = run.printed;
    const auto& device = run.device;
    const auto& port = run.port;

    EXPECT_TRUE(contains(printed, {{"field", "televisions"}, {"value", {"Den"}}})) << result.standardOutput;
    // The refusal is seen twice: as the sentence in the model's error field, and as the result of
    // the command itself.
    EXPECT_TRUE(contains(
        printed, {{"field", "error"}, {"value", "Choose a local MP4, MKV, MOV, AVI, or TS file, or a copied DVD."}}));
    EXPECT_TRUE(contains(printed, {{"command", "play"}, {"result", "failed"}}));
    EXPECT_TRUE(contains(printed, {{"field", "playbackStatus"}, {"value", "Playing on the TV."}}))
        << result.standardOutput;
    // The server's URL is made of the address and port given on the command line.
    EXPECT_TRUE(contains(printed, {{"field", "running"}, {"value", "http://127.0.0.1:" + port}}));
    // Queues are keyed by device URL and list file names without their folder.
    EXPECT_TRUE(contains(printed, {{"field", "videoQueues"}, {"value", {{device, {"2-Second.mp4"}}}}}));
    // The queue goes first, then it is empty.
    EXPECT_TRUE(contains(printed, {{"command", "next"}, {"result", true}}));
    // Taking the last entry removes the TV's key too, so the value is an empty object and not a
    // key with an empty list. Json::object() is written out because a default Json is null and
    // would not match.
    EXPECT_TRUE(contains(printed, {{"field", "videoQueues"}, {"value", Json::object()}}));
    // A stopped TV keeps its entry, with the position back at 0.
    EXPECT_TRUE(contains(
        printed, {{"field", "playbackByDevice"}, {"value", {{device, {{"state", "STOPPED"}, {"position", 0}}}}}}))
        << result.standardOutput;
    // The whole sentence is compared, so a command added to the tool or a reworded usage text
    // needs the same change here.
    EXPECT_TRUE(contains(
        printed,
        {{"command", "rewind"},
         {"error",
          "Unknown command; use tv DESCRIPTION-URL | search | play FILE | photos FILE... | stream "
          "LINK | pause | resume | stop | queue FILE... | next | sample | skip SECONDS | seek SECONDS "
          "| tracks off|auto FILE | volume STEP | sleep [TV] MINUTES|end|off | slideshow SECONDS|off | "
          "forget | pick FILE... | listen TV | delay TV SECONDS | output-volume [LEVEL] | tv-volume TV "
          "LEVEL|mute | intent play FILE|continue|transport togglePause|stop|next|volume LEVEL|sleep "
          "MINUTES|end|off | key play|pause|toggle|stop|skip SECONDS|seek SECONDS|previous|next | phone "
          "frame SECONDS ID|FILE|volumes|host | pair yes [NAME]|no|open (one path to play, several without blanks "
          "to show, queue or "
          "pick; a TV by its number in the list, its name without blanks or its device URL)."}}));
    // Its server is stopped when the input ends.
    EXPECT_EQ(printed.back(), (Json{{"field", "running"}, {"value", nullptr}}));
}

// Each command is judged by the error or the field change it prints.
TEST(ModelToolTest, TheBackgroundCommandsReachTheModel) {
    test::TemporaryFolder folder;
    const auto library = clipLibrary(folder, {"Film.mp4"});

    const auto run = runModelTool(folder, library, "uuid:5e0c7a1e-0000-4000-8000-00000000d002", [&](const auto& url) {
        return "tv " + url + "\nplay " + (library / "Film.mp4").string()
               + "\nskip ten\nsleep end\nslideshow off\nsleep off\nforget\n";
    });
    const auto& result = run.result;
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto& printed = run.printed;
    const auto& device = run.device;

    // A word where a number belongs is answered with an error in place of a result, and the
    // commands after it still run.
    EXPECT_TRUE(contains(printed, {{"command", "skip"}, {"error", "Give a whole number."}})) << result.standardOutput;
    // `sleep end` is shown as endOfVideo under the device URL; `sleep off` then leaves the empty
    // object expected next.
    EXPECT_TRUE(contains(printed, {{"field", "sleepTimers"}, {"value", {{device, "endOfVideo"}}}}));
    EXPECT_TRUE(contains(printed, {{"field", "sleepTimers"}, {"value", Json::object()}}));
    // Forgetting the only TV leaves an empty list, not null.
    EXPECT_TRUE(contains(printed, {{"field", "televisions"}, {"value", Json::array()}}));
}

/// The line printed right after the first one equal to `line`; null when there is none.
Json lineAfter(const std::vector<Json>& lines, const Json& line) {
    // Only the first match counts; the neighbour of a later equal line is not looked at.
    const auto found = std::find(lines.begin(), lines.end(), line);
    // A match on the very last line has no neighbour either, so found + 1 is compared with the end
    // before it is read.
    return found == lines.end() || found + 1 == lines.end() ? Json() : *(found + 1);
}

// The tool prints the Now Playing item right after an intent's answer, which is why lineAfter can
// pair the two.
TEST(ModelToolTest, IntentsKeysAndPhoneHandlersAnswerWithTheirSentenceAndTheNowPlayingItem) {
    test::TemporaryFolder folder;
    const auto library = clipLibrary(folder, {"1 First.mp4", "2-Second.mp4"});
    // The tool runs on this test's private settings, as the application on its user's.
    auto& settings = Defaults::standard();
    settings.setString(LibraryFolders::storageKey, LibraryFolders::json({library}));

    const auto first = (library / "1 First.mp4").string();
    // The first sample comes after the play's answer, so that answer goes with no item and the
    // pause's answer with a full one. The sample after `key next` shows the model the second film
    // before the stop names it. The commands after the stop then meet a TV that plays nothing.
    const auto run = runModelTool(folder, library, "uuid:5e0c7a1e-0000-4000-8000-00000000d003", [&](const auto& url) {
        return "tv " + url + "\nintent play " + first + "\nsample\nintent transport togglePause\nkey toggle\n"
               + "phone frame 10 " + first + "\nphone frame 10 v-0000000000000000\nphone host\nphone volumes\n"
               + "intent volume 150\n" + "intent sleep end\nsample\nkey next\nsample\nintent transport stop\nkey play\n"
               + "intent transport next\nintent dance\n";
    });
    // Removed before the first ASSERT, which may leave the test early and would let the stored
    // folder reach later tests in this process.
    settings.remove(LibraryFolders::storageKey);
    const auto& result = run.result;
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto& printed = run.printed;
    const auto& output = result.standardOutput;

    const Json played{{"command", "intent"}, {"result", "Playing 1 First on Den."}};
    ASSERT_TRUE(contains(printed, played)) << output;
    // Nothing sampled yet: no Now Playing item.
    EXPECT_EQ(lineAfter(printed, played), (Json{{"nowPlaying", nullptr}}));
    const Json paused{{"command", "intent"}, {"result", "Paused 1 First."}};
    ASSERT_TRUE(contains(printed, paused)) << output;
    // No sample is taken between the pause and this line, yet the item already says it isn't
    // playing. If no line follows the answer, lineAfter gives null and value() throws, which fails
    // the test.
    const auto item = lineAfter(printed, paused).value("nowPlaying", Json::object());
    EXPECT_EQ(item["device"], run.device);
    EXPECT_EQ(item["title"], "1 First");
    EXPECT_EQ(item["playing"], false);
    // The library holds just these two films in name order, so the first has a next one and no
    // previous one.
    EXPECT_EQ(item["hasNext"], true);
    EXPECT_EQ(item["hasPrevious"], false);
    EXPECT_EQ(item["artwork"], first);
    EXPECT_TRUE(contains(printed, {{"command", "key"}, {"result", "sent"}}));

    // A real frame of the library file, and the TV's volume read for phones.
    std::vector<Json> phone;
    // Collects the answers in the order of the script: frame by path, frame by identifier, host,
    // volumes. Lines with an error have no result and are left out.
    for (const auto& line : printed)
        if (line.value("command", "") == "phone" && line.contains("result"))
            phone.push_back(line["result"]);
    // The indexes below depend on this count, because one missing answer would shift those after
    // it.
    ASSERT_EQ(phone.size(), 4u) << output;
    EXPECT_GT(phone[0].value("bytes", 0), 0) << output;
    // "v-" and 16 characters make 18, the same shape as the made-up identifier in the script.
    EXPECT_EQ(phone[0].value("id", "").size(), 18u);
    EXPECT_TRUE(phone[2].is_string());
    EXPECT_TRUE(phone[3].contains(run.device)) << output;
    // An identifier that belongs to no file is answered with null bytes, not with an error.
    EXPECT_EQ(phone[1], (Json{{"id", "v-0000000000000000"}, {"bytes", nullptr}}));
    // The script asked for 150, and the level is capped at 100.
    EXPECT_TRUE(contains(printed, {{"command", "intent"}, {"result", "Den volume is 100."}})) << output;
    EXPECT_TRUE(contains(printed, {{"command", "intent"}, {"result", "Vistagon will stop the TV when 1 First ends."}}));
    EXPECT_TRUE(contains(printed, {{"command", "intent"}, {"result", "Stopped 2-Second."}})) << output;
    EXPECT_TRUE(contains(printed, {{"command", "key"}, {"result", "nothing"}}));
    EXPECT_TRUE(contains(printed, {{"command", "intent"}, {"failure", "Nothing is playing from Vistagon."}}));
    // `intent dance` has to bring an error line; its wording is not compared.
    bool usage = false;
    for (const auto& line : printed)
        usage = usage || (line.value("command", "") == "intent" && line.contains("error"));
    EXPECT_TRUE(usage) << output;
}

// Each list breaks off at another point: no folder, no address, --address without its value, and a
// port that is no number. No TV is needed, as the tool has to end at its arguments.
TEST(ModelToolTest, AWrongCommandLineShowsTheUsage) {
    // The first element names its type because the loop deduces the list's type from it; the bare
    // braces after it tell the compiler nothing on their own.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"model"},
                                                      {"model", "/tmp"},
                                                      {"model", "/tmp", "--address"},
                                                      {"model", "/tmp", "--address", "127.0.0.1", "--port", "http"}}) {
        std::vector<std::string> argv{(test::binaryFolder() / "vistagon-dev").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::runCommand(argv);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_NE(result.standardError.find("Usage: vistagon-dev model FOLDER --address A [--port P]"),
                  std::string::npos);
    }
}

// The same commands run twice, first without a sound server and then with a private one, so the
// listening answers can be compared.
TEST(ModelToolTest, TheSoundCommandsReachTheModelAndTheTelevision) {
    test::TemporaryFolder folder;
    const auto library = folder / "Library";
    std::filesystem::create_directories(library);
    // Unlike the silent clip of clipLibrary this one has a tone as its sound track. Both sources
    // are endless, so -t 20 is what ends the file.
    std::filesystem::copy_file(
        test::ffmpegFixture("model-tool-sound-clip.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i", "sine", "-t",
                             "20", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"}),
        library / "Film.mp4");
    // The TV is chosen by its number, 1, and by its name, Den, so both ways are run. The first
    // delay comes before any session exists, and the second `listen 1` turns listening off again.
    const auto commands = [&](const std::string& url) {
        return "tv " + url + "\nplay " + (library / "Film.mp4").string()
               + "\nsample\ntv-volume 1 30\ntv-volume Den mute\nsleep 1 15\nsleep Den off\nlisten Nobody\n"
                 "delay 1 +0.05\nlisten 1\ndelay 1 +0.05\ndelay 1 -0.3\noutput-volume\noutput-volume 0.4\nlisten 1\n";
    };

    // Without a sound server.
    auto run = runModelTool(folder, library, "uuid:5e0c7a1e-0000-4000-8000-00000000d003", commands);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.standardError;
    // A reference into run: once run is assigned again below, it reads the second run's URL.
    // Checks of the first run have to stay above that.
    const auto& device = run.device;
    auto printed = run.printed;
    EXPECT_TRUE(
        contains(printed, {{"field", "volumeByDevice"}, {"value", {{device, {{"level", 30}, {"muted", false}}}}}}))
        << run.result.standardOutput;
    // Muting sets only the flag; the level of 30 stays.
    EXPECT_TRUE(
        contains(printed, {{"field", "volumeByDevice"}, {"value", {{device, {{"level", 30}, {"muted", true}}}}}}));
    // An unknown name is answered with a sentence, while a known TV whose sound can't be played is
    // answered with false.
    EXPECT_TRUE(contains(printed, {{"command", "listen"}, {"result", "No listed TV is Nobody."}}));
    EXPECT_TRUE(contains(printed, {{"command", "listen"}, {"result", false}}));
    bool reported = false;
    // The reason after the colon depends on the computer, so only the beginning is compared.
    // is_string comes first because get<std::string> throws on null.
    for (const auto& line : printed)
        reported = reported
                   || (line.value("field", "") == "error" && line["value"].is_string()
                       && line["value"].get<std::string>().starts_with("Vistagon can’t play sound on this computer: "));
    EXPECT_TRUE(reported) << run.result.standardOutput;
    // With no sound server there is no level to tell, so the value is null and not 0.
    EXPECT_TRUE(contains(printed, {{"field", "outputVolume"}, {"value", nullptr}}));
    EXPECT_TRUE(contains(printed, {{"field", "sleepTimers"}, {"value", Json::object()}}));

    // With one.
    test::PrivatePulseAudio pulse;
    run = runModelTool(folder, library, "uuid:5e0c7a1e-0000-4000-8000-00000000d004", commands, pulse.server());
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.standardError;
    printed = run.printed;
    const auto& other = run.device;
    // The session's delays as printed, whatever its status meanwhile.
    std::vector<double> delays;
    // The status may change between lines, so the delays are picked out instead of comparing whole
    // lines. Lines without a session for this TV are passed over.
    for (const auto& line : printed)
        if (line.value("field", "") == "listening" && line["value"].contains(other))
            delays.push_back(line["value"][other]["delay"].get<double>());
    ASSERT_FALSE(delays.empty()) << run.result.standardOutput;
    // The step given before the session began is not carried into it.
    EXPECT_EQ(delays.front(), 0);
    EXPECT_NE(std::find(delays.begin(), delays.end(), 0.05), delays.end());
    // A signed delay is a change and not a target: 0.05 - 0.3 = -0.25.
    EXPECT_EQ(delays.back(), -0.25);
    EXPECT_TRUE(
        contains(printed, {{"field", "listening"}, {"value", {{other, {{"status", "syncing"}, {"delay", 0}}}}}}));
    EXPECT_TRUE(contains(printed, {{"command", "listen"}, {"result", true}}));
    EXPECT_TRUE(contains(printed, {{"field", "outputVolume"}, {"value", 1.0}}));
    // As the sound server stores it: 0.4 within one step of its volume scale.
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [](const Json& line) {
        // Full volume is 65536 steps, so 0.4 falls on 26214.4 and can only be stored as a whole
        // step. 26214 reads back as about 0.399994, which an exact comparison would refuse.
        return line.value("field", "") == "outputVolume" && line["value"].is_number()
               && std::abs(line["value"].get<double>() - 0.4) <= 1.0 / 65536;
    })) << run.result.standardOutput;
    EXPECT_TRUE(contains(printed, {{"field", "listening"}, {"value", Json::object()}}));
}

}  // namespace
}  // namespace vistagon
