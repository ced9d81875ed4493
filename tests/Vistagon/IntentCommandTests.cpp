// The command line's intents: what each command line asks, and what it prints, returns and shows for each answer of
// the application, against a stand-in on a private session bus (tests/fakes/fake_intents.py).
#include "Vistagon/IntentCommand.h"

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "Vistagon/Core/Intents/IntentsBusNames.h"
#include "Vistagon/Core/Intents/VistagonShortcuts.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Answer = IntentCommand::Request::Answer;
using Request = IntentCommand::Request;
using UsageError = IntentCommand::UsageError;

// A fixed folder that relative file names are resolved against, so the expected paths can be
// written out. The parser is handed it as a value, and the tests never create it.
const std::filesystem::path home = "/home/ann";

// The words after `--intent` and the parser's result: either a request to send or a usage error
// with its sentence.
struct ParseCase {
    std::vector<std::string> words;
    std::variant<Request, UsageError> expected;
};

// Shortens the tables below: a plain intent takes no arguments, answers with a sentence and shows
// no notification, so only what differs has to be given.
Request request(std::string member, std::vector<SessionBus::Argument> arguments = {}, Answer answer = Answer::sentence,
                bool notify = false) {
    return {std::move(member), std::move(arguments), answer, notify};
}

TEST(IntentCommand, EachCommandLineAsksOneMethodOrSaysWhatIsMissing) {
    // The sentences that several cases share; they are compared word for word.
    const UsageError chooseIntent{"Choose an intent: play, continue, next, pause, stop, volume, sleep or videos."};
    const UsageError provideLevel{"Provide a volume level from 0 to 100."};
    const UsageError chooseTimer{"Choose a sleep timer: fifteen, thirty, sixty, ninety, endOfVideo or off."};
    // The same undecodable byte is treated differently by purpose. A file name must still find its
    // file, so `\xe9` travels as `%E9` in a URL, while a search word only has to be readable and
    // gets the replacement character U+FFFD. Volume takes plain digits from 0 to 100, so `+5` and
    // `4 0` fail although their numbers would be in range. A missing sleep choice means thirty.
    const std::vector<ParseCase> cases = {
        {{"play", "/lib/Show/Show.S01E02.mkv"}, request("PlayVideo", {"/lib/Show/Show.S01E02.mkv"})},
        // Relative to the command's own folder; ".." is left for the application to judge.
        {{"play", "Videos/../x.mkv"}, request("PlayVideo", {"/home/ann/Videos/../x.mkv"})},
        // A Latin-1 name goes byte for byte, as a file URL.
        {{"play", "Caf\xe9.mkv"}, request("PlayVideo", {"file:///home/ann/Caf%E9.mkv"})},
        {{"play", ""}, request("PlayVideo", {""})},
        {{"play"}, request("ChooseVideo", {}, Answer::chosenVideo)},
        {{"play", "a.mkv", "b.mkv"}, UsageError{"Provide one video file to play."}},
        {{"continue"}, request("ContinueWatching")},
        {{"next"}, request("PlayNextEpisode")},
        {{"pause"}, request("PauseOrResume")},
        {{"stop"}, request("StopTV")},
        {{"stop", "now"}, UsageError{"Provide nothing after stop."}},
        {{"volume", "40"}, request("SetTVVolume", {std::int32_t{40}})},
        {{"volume", "0"}, request("SetTVVolume", {std::int32_t{0}})},
        {{"volume", "100"}, request("SetTVVolume", {std::int32_t{100}})},
        {{"volume", "abc"}, provideLevel},
        {{"volume"}, provideLevel},
        {{"volume", "101"}, provideLevel},
        {{"volume", "-1"}, provideLevel},
        {{"volume", "+5"}, provideLevel},
        {{"volume", "4 0"}, provideLevel},
        {{"volume", "40", "50"}, provideLevel},
        {{"sleep"}, request("SetSleepTimer", {"thirty"})},
        {{"sleep", "endOfVideo"}, request("SetSleepTimer", {"endOfVideo"})},
        {{"sleep", "off"}, request("SetSleepTimer", {"off"})},
        {{"sleep", "Thirty"}, chooseTimer},
        {{"sleep", "off", "now"}, chooseTimer},
        {{"videos"}, request("SuggestedVideos", {}, Answer::videos)},
        {{"videos", "show", "2019"}, request("FindVideos", {"show 2019"}, Answer::videos)},
        {{"videos", "caf\xe9"}, request("FindVideos", {"caf\uFFFD"}, Answer::videos)},
        {{}, chooseIntent},
        {{"dance"}, chooseIntent},
        {{"Pause"}, chooseIntent},
        {{"pause", "--notify"}, request("PauseOrResume", {}, Answer::sentence, true)},
        {{"play", "--notify"}, request("ChooseVideo", {}, Answer::chosenVideo, true)},
        {{"--notify"}, UsageError{chooseIntent.sentence, true}},
        // Only as the last word.
        {{"--notify", "pause"}, chooseIntent},
    };
    for (const auto& [words, expected] : cases) {
        std::string joined;
        for (const auto& word : words)
            joined += "[" + word + "]";
        EXPECT_EQ(IntentCommand::parse(words, home), expected) << joined;
    }
}

// Keeps the list of shortcuts and the parser in step: a verb that is renamed on one side only
// would give a usage error here instead of a request.
TEST(IntentCommand, EveryShortcutsVerbAsksForItsIntent) {
    struct Expected {
        std::string member;
        std::vector<SessionBus::Argument> arguments;
        Answer answer;
    };
    // In the order of `appShortcuts()`, since the two lists are compared by position.
    const std::vector<Expected> expected = {
        {"ContinueWatching", {}, Answer::sentence},
        {"PlayNextEpisode", {}, Answer::sentence},
        {"PauseOrResume", {}, Answer::sentence},
        // No video chosen: the application asks for one.
        {"ChooseVideo", {}, Answer::chosenVideo},
        {"SetSleepTimer", {"thirty"}, Answer::sentence},
    };
    const auto shortcuts = VistagonShortcuts::appShortcuts();
    // Has to stop the test on a difference, because the loop indexes `expected` with positions
    // from `shortcuts`.
    ASSERT_EQ(shortcuts.size(), expected.size());
    for (std::size_t index = 0; index < shortcuts.size(); ++index) {
        // Parsed with `--notify` after the verb, so the wanted request below has its notify flag
        // set.
        const auto parsed = IntentCommand::parse({shortcuts[index].verb, "--notify"}, home);
        const auto& [member, arguments, answer] = expected[index];
        const std::variant<Request, UsageError> wanted = request(member, arguments, answer, true);
        EXPECT_EQ(parsed, wanted) << shortcuts[index].verb;
    }
}

/// A private session bus with the stand-ins of fake_intents.py, named by `DBUS_SESSION_BUS_ADDRESS` while it lives.
struct FakeIntents {
    explicit FakeIntents(std::vector<std::string> options = {}) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      (test::sourceFolder() / "tests/fakes/fake_intents.py").string(),
                                      folder.path().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        program = std::make_unique<test::BackgroundProgram>(argv, folder.path());
        // Waits for a whole line, not just some output, so that a half-written address is never
        // used. The second condition ends the wait early when the script dies at once.
        test::eventually(
            [&] { return program->standardOutput().find('\n') != std::string::npos || !program->running(); });
        const auto output = program->standardOutput();
        // Output is read again after the wait, so a script that printed its line and then ended
        // still counts as started. Otherwise the failure is recorded and `bus` stays empty, which
        // leaves the environment untouched; the destructor copes with that.
        if (output.find('\n') == std::string::npos) {
            ADD_FAILURE() << "the fake intents did not start (dbus-daemon and python3-dbus come with "
                             "scripts/install-dependencies): "
                          << program->standardError();
            return;
        }
        bus =
            std::make_unique<test::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", output.substr(0, output.find('\n')));
    }
    // The environment is restored first, so nothing later in this process looks for a bus that is
    // going away. Waiting for the exit matters too: the folder is removed after this body, and the
    // processes should no longer be using it.
    ~FakeIntents() {
        bus.reset();
        program->signalGroup(SIGTERM);  // the fake, its dbus-daemon and what the bus started
        program->waitForExit();
    }

    /// The calls so far, one per line.
    std::string events() const { return test::readFile(folder / "events"); }

    // Declared first and therefore destroyed last, after the program that writes its events there.
    test::TemporaryFolder folder;
    std::unique_ptr<test::BackgroundProgram> program;
    std::unique_ptr<test::ScopedEnvironment> bus;
};

// What one run of the command left behind. The status starts at -1, which no test expects, so an
// unset one cannot pass for success.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command inside the test process, with string streams in place of the standard ones. The
// bus object is new for each call, so no connection is carried over between runs, and a
// `FakeIntents` must already be alive if an answer is expected.
Printed run(const std::vector<std::string>& words) {
    SessionBus bus;
    std::ostringstream out;
    std::ostringstream err;
    const int status = IntentCommand::run(words, home, bus, out, err);
    return {status, out.str(), err.str()};
}

struct RunCase {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
    /// The line the stand-in noted; empty: no call at all.
    std::string event;
};

TEST(IntentCommand, TheAnswerGoesToStandardOutputAndAFailureToStandardErrorWithItsStatus) {
    FakeIntents fake;
    // Follows the sentence on standard error when the words themselves are wrong, but not when the
    // application refuses, as the status 1 cases show.
    const std::string usage = "Usage: Vistagon --intent play [FILE] | continue | next | pause | stop | volume LEVEL | "
                              "sleep [CHOICE] | videos [WORDS…] [--notify]\n";
    const std::string bigText(1 << 20, 'x');
    // Status 0 goes with standard output, status 1 with a refusal or a cancelled intent, and 64
    // with a usage error. Videos are printed one per line as file, title and a third field
    // separated by tabs; the tab stays when the last field is empty.
    const std::vector<RunCase> cases = {
        {{"pause"}, 0, "Paused <b>Show</b> & Co.\n", "", "PauseOrResume"},
        {{"volume", "40"}, 0, "Living Room volume is 40.\n", "", "SetTVVolume 40"},
        {{"sleep", "off"}, 0, "Sleep timer is off.\n", "", "SetSleepTimer off"},
        {{"sleep"}, 0, "Sleep timer thirty.\n", "", "SetSleepTimer thirty"},
        // An empty dialog prints nothing.
        {{"continue"}, 0, "", "", "ContinueWatching"},
        {{"next"}, 1, "", "Nothing is playing from Vistagon.\n", "PlayNextEpisode"},
        {{"stop"}, 1, "", "The intent was cancelled.\n", "StopTV"},
        {{"play", ""}, 1, "", "That video is not in the Vistagon library.\n", "PlayVideo "},
        {{"play", "Show.S01E02.mkv"},
         0,
         "Playing Show.S01E02.mkv on Living Room.\n",
         "",
         "PlayVideo /home/ann/Show.S01E02.mkv"},
        {{"play", "Caf\xe9.mkv"},
         0,
         "Playing Caf%E9.mkv on Living Room.\n",
         "",
         "PlayVideo file:///home/ann/Caf%E9.mkv"},
        // The file comes back as its bytes; the title as the application shows it.
        {{"videos"},
         0,
         "/lib/Show/Show.S01E02.mkv\tShow S01E02\tShow\n/lib/Caf\xe9.mkv\tCaf\uFFFD\t\n",
         "",
         "SuggestedVideos"},
        {{"videos", "show", "2019"}, 0, "/lib/Found.mkv\tFound 9\t\n", "", "FindVideos show 2019"},
        {{"videos", bigText}, 0, "/lib/Found.mkv\tFound 1048576\t\n", "", "FindVideos " + bigText},
        // Nothing sent for a command line that names no intent.
        {{"volume", "abc"}, 64, "", "Provide a volume level from 0 to 100.\n" + usage, ""},
        {{"sleep", "Thirty"},
         64,
         "",
         "Choose a sleep timer: fifteen, thirty, sixty, ninety, endOfVideo or off.\n" + usage,
         ""},
        {{"rewind"},
         64,
         "",
         "Choose an intent: play, continue, next, pause, stop, volume, sleep or videos.\n" + usage,
         ""},
    };
    for (const auto& [words, status, out, err, event] : cases) {
        std::filesystem::remove(fake.folder / "events");
        const auto printed = run(words);
        const auto label = words.empty() ? std::string() : words.front();
        EXPECT_EQ(printed.status, status) << label;
        EXPECT_EQ(printed.out, out) << label;
        EXPECT_EQ(printed.err, err) << label;
        EXPECT_EQ(fake.events(), event.empty() ? "" : event + "\n") << label;
    }
}

TEST(IntentCommand, ASlowAnswerIsAwaitedPastTheBussDefaultLimit) {
    FakeIntents fake;
    // sd-bus's default limit, cut to one second: a call that kept it would fail before the answer comes.
    const test::ScopedEnvironment limit("SYSTEMD_BUS_TIMEOUT", std::string("1"));
    // The limit has to be in the environment before this line, because `run` creates its bus
    // object inside the call.
    const auto printed = run({"play", "/lib/slow.mkv"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, "Playing slow.mkv on Living Room.\n");
}

TEST(IntentCommand, PlayWithoutAFileAsksTheChooserThenPlaysWhatWasChosen) {
    FakeIntents fake;
    // Nothing has been chosen yet, so the chooser's answer holds no video. That ends with status
    // 1, and the events must show no `PlayVideo` after it.
    const auto closed = run({"play"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "No video was chosen.\n");
    EXPECT_EQ(fake.events(), "ChooseVideo\n");

    test::writeFile(fake.folder / "chosen", "/lib/Show/Show.S01E02.mkv");
    const auto chosen = run({"play"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "Playing Show.S01E02.mkv on Living Room.\n");
    // Events were not cleared in between: the first `ChooseVideo` belongs to the closed chooser,
    // the second is followed by the play request for the chosen file.
    EXPECT_EQ(fake.events(), "ChooseVideo\nChooseVideo\nPlayVideo /lib/Show/Show.S01E02.mkv\n");
}

// The notification body must look the same whether or not the notification server reads markup. A
// server that does gets `&lt;b&gt;` for `<b>`, one that does not gets the text unchanged.
TEST(IntentCommand, NotifyShowsTheSentenceAsPlainTextAndACancelledIntentNot) {
    struct Case {
        bool markup;
        std::vector<std::string> words;
        std::string notice;
    };
    // An empty notice means that none may be shown: for a cancelled intent, for an empty dialog,
    // and without `--notify`. Refusals and usage errors do show their sentence, and the videos are
    // listed by title alone, one per line.
    for (const auto& [markup, words, notice] : std::vector<Case>{
             {false, {"pause", "--notify"}, "Notify Vistagon|Paused <b>Show</b> & Co.|app.norvedal.vistagon"},
             {true,
              {"pause", "--notify"},
              "Notify Vistagon|Paused &lt;b&gt;Show&lt;/b&gt; &amp; Co.|app.norvedal.vistagon"},
             {false, {"next", "--notify"}, "Notify Vistagon|Nothing is playing from Vistagon.|app.norvedal.vistagon"},
             {false, {"videos", "--notify"}, "Notify Vistagon|Show S01E02\nCaf\uFFFD|app.norvedal.vistagon"},
             {false,
              {"volume", "--notify"},
              "Notify Vistagon|Provide a volume level from 0 to 100.|app.norvedal.vistagon"},
             {false, {"stop", "--notify"}, ""},
             {false, {"continue", "--notify"}, ""},
             {false, {"pause"}, ""},
         }) {
        FakeIntents fake(markup ? std::vector<std::string>{"--markup"} : std::vector<std::string>{});
        run(words);
        const auto events = fake.events();
        // The intent's own call is noted before the notice, so the search skips it. Everything
        // from `Notify ` to the end is taken, less the final line feed, because a notice can span
        // lines: the two video titles do.
        const auto at = events.find("Notify ");
        EXPECT_EQ(at == std::string::npos ? std::string() : events.substr(at, events.size() - at - 1), notice)
            << words.front() << (markup ? " with markup" : "");
    }
}

TEST(IntentCommand, WithoutAnApplicationOrABusTheCommandEnds69) {
    const std::string notRunning = "Vistagon is not running. Open it and try again.\n";
    {
        FakeIntents fake({"--no-application"});
        const auto printed = run({"pause"});
        EXPECT_EQ(printed.status, 69);
        EXPECT_EQ(printed.err, notRunning);
    }
    test::TemporaryFolder folder;
    // An address that is well formed but names a socket that does not exist, so connecting fails.
    // The user gets the same sentence as above, although the cause differs.
    const test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "none").string());
    // With `--notify` there is no bus to show a notice on either, and the sentence must still
    // reach standard error.
    const auto printed = run({"pause", "--notify"});
    EXPECT_EQ(printed.status, 69);
    EXPECT_EQ(printed.err, notRunning);
}

TEST(IntentCommand, TheBusStartsTheApplicationAndAnApplicationThatEndsFirstIsSaidSo) {
    FakeIntents fake({"--started-on-demand"});
    // The application is not running at first; the call itself makes the bus start it. `started`
    // ahead of the call in the events proves that order.
    const auto started = run({"volume", "12"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "Living Room volume is 12.\n");
    EXPECT_EQ(fake.events(), "started\nSetTVVolume 12\n");

    const auto ended = run({"play", "/lib/quit.mkv"});
    EXPECT_EQ(ended.status, 69);
    EXPECT_EQ(ended.err, "Vistagon ended before answering.\n");
}

TEST(IntentCommand, TheExecutableDecidesTheIntentBeforeAnySetting) {
    FakeIntents fake;
    const auto executable = (test::binaryFolder() / "Vistagon").string();
    const auto answered = test::runCommand({executable, "--intent", "volume", "40"});
    EXPECT_EQ(answered.exitStatus, 0) << answered.standardError;
    EXPECT_EQ(answered.standardOutput, "Living Room volume is 40.\n");
    // "-key value" pairs are no settings here: "-volume" is just a wrong verb.
    const auto refused = test::runCommand({executable, "--intent", "-volume", "40"});
    EXPECT_EQ(refused.exitStatus, 64);
    EXPECT_EQ(refused.standardOutput, "");
    // Only the beginning is compared; the full sentence and the usage text are checked above.
    EXPECT_TRUE(refused.standardError.starts_with("Choose an intent:")) << refused.standardError;
    // A single call for two commands: the refused one sent nothing.
    EXPECT_EQ(fake.events(), "SetTVVolume 40\n");
}

}  // namespace
}  // namespace vistagon
