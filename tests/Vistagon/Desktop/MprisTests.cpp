// The Now Playing item as a media player on a private session bus of the test's own: what a client reads, which
// property changes it hears of, what its calls run, and the artwork file.
#include "Vistagon/Desktop/Mpris.h"

#include <sys/stat.h>

#include <future>
#include <map>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/NowPlaying.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "tests/Vistagon/Core/MprisSamples.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// Runs an Mpris player against a D-Bus daemon started for the test, with gdbus and playerctl as
// real clients and dbus-monitor listening for change signals. A test puts items and handlers into
// nowPlaying; the player publishes them, and a client's calls come back through the handlers into
// the recorded list. The player answers on this thread, so clients run on another one while Qt's
// loop turns. Artwork comes from a map of frames, and a manual clock sets positions and holds back
// a slow frame until a test lets it go.
std::string jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.toStdString();
}

class MprisTest : public test::CoreApplicationTest {
protected:
    void SetUp() override {
        // A missing tool fails the test instead of skipping it, so the suite can't pass without
        // having spoken to a bus.
        ASSERT_TRUE(test::haveProgram("dbus-daemon") && test::haveProgram("gdbus") && test::haveProgram("dbus-monitor"))
            << "dbus-daemon, gdbus and dbus-monitor come with scripts/install-dependencies";
        // A bus of this test's own, never the user's.
        std::filesystem::create_directories(folder / "daemon");
        std::filesystem::create_directories(folder / "monitor");
        // Without forking, the daemon stays a child that the test can end. It prints the address
        // it chose to its standard output, which is the only way to learn it.
        daemon = std::make_unique<test::BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
            folder / "daemon");
        // The newline marks the address as complete; without it a half-written line could be
        // taken.
        ASSERT_TRUE(test::eventually([&] { return daemon->standardOutput().find('\n') != std::string::npos; }))
            << daemon->standardError();
        address = daemon->standardOutput().substr(0, daemon->standardOutput().find('\n'));
        monitor = std::make_unique<test::BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/dbus-monitor", "--address", address,
                                     "type='signal',interface='org.freedesktop.DBus.Properties'"},
            folder / "monitor");
        // Output shows that the monitor is connected. A signal sent before that would be missing
        // from the counts.
        ASSERT_TRUE(test::eventually([&] { return !monitor->standardOutput().empty(); }));
        // Qt keeps bus connections in a table for the whole process, by name. A new number for
        // each test keeps one from getting the closed connection of another.
        connectionName = QStringLiteral("mpris-test-%1").arg(++connections);
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(qtAddress(), connectionName));
        ASSERT_TRUE(connection->isConnected());
        std::filesystem::create_directories(folder / "art");
        std::filesystem::permissions(folder / "art", std::filesystem::perms::owner_all);
    }

    // The player goes first, while its connection still works, and the daemon goes last. Resetting
    // the pointer drops just this handle; Qt's own entry ends with disconnectFromBus.
    void TearDown() override {
        player.reset();
        connection.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        monitor.reset();
        daemon.reset();
    }

    QString qtAddress() const { return QString::fromStdString(address); }

    // Left to the tests, since some need to see the bus without a player or to take its name
    // first.
    void makePlayer() {
        player = std::make_unique<Mpris>(
            [this] { return *connection; },
            Mpris::Services{nowPlaying, main, clock,
                            [this](std::string source, std::int64_t seconds, std::int64_t width) {
                                return produce(source, seconds, width);
                            },
                            [this] { return folder / "art"; }, [this] { ++raised; }});
    }

    // The parameters are values because the coroutine can outlive the call that made it;
    // references to the caller's arguments would dangle after the sleep.
    asio::awaitable<std::optional<std::string>> produce(std::string source, std::int64_t seconds, std::int64_t width) {
        requests.push_back(source + " " + std::to_string(seconds) + " " + std::to_string(width));
        // The hour is on the manual clock, so the frame waits until a test advances it, and costs
        // no real time.
        if (source == slowSource)
            co_await clock.sleep(1h);
        const auto found = frames.find(source);
        co_return found == frames.end() ? std::nullopt : std::optional(found->second);
    }

    /// Runs a client's command beside the Qt loop, which answers it.
    test::CommandResult client(std::vector<std::string> argv) {
        // The command blocks until the player replies, and the player replies from this thread's
        // loop. Run here directly, it would wait for itself.
        auto result = std::async(std::launch::async, [argv] { return test::runCommand(argv); });
        // Polling with no wait keeps the loop turning, so the reply can go out.
        EXPECT_TRUE(
            test::DisplayApplication::processUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
        return result.get();
    }
    // gdbus prints the reply as a tuple with one variant in it, so a text value reads as
    // (<'Playing'>,) and a newline.
    test::CommandResult property(const std::string& name) {
        return client({"gdbus", "call", "--address", address, "--dest", "org.mpris.MediaPlayer2.vistagon",
                       "--object-path", "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                       "org.mpris.MediaPlayer2.Player", name});
    }
    /// playerctl on this test's bus, naming the player as a user does.
    test::CommandResult playerctl(const std::vector<std::string>& arguments) {
        // playerctl has no option for the bus, so the address is passed in its environment.
        std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "playerctl", "--player=vistagon"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return client(argv);
    }
    // Arguments follow the method as gdbus reads them. A negative number needs "--" before it, or
    // it would be taken for an option.
    test::CommandResult call(const std::string& method, std::vector<std::string> arguments = {}) {
        std::vector<std::string> argv{"gdbus",         "call",
                                      "--address",     address,
                                      "--dest",        "org.mpris.MediaPlayer2.vistagon",
                                      "--object-path", "/org/mpris/MediaPlayer2",
                                      "--method",      method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return client(argv);
    }
    /// Lets posted work run.
    static void settle() {
        test::DisplayApplication::processUntil([] { return false; }, 100ms);
    }
    /// The PropertiesChanged signals the monitor saw so far, as text.
    std::string changes() const { return monitor->standardOutput(); }
    // Counts the header text of each signal, and searching on from one character past the last hit
    // keeps a hit from being counted twice.
    std::size_t changeCount() const {
        std::size_t count = 0;
        const auto text = changes();
        for (auto at = text.find("member=PropertiesChanged"); at != std::string::npos;
             at = text.find("member=PropertiesChanged", at + 1))
            ++count;
        return count;
    }

    // Sampled 12 seconds ago at 100 seconds, with a length of 105, so a playing item has already
    // run into its end.
    NowPlaying::Item item(bool playing = true) const { return test::nowPlayingItem(clock.wallNow() - 12s, playing); }

    static inline int connections = 0;
    test::TemporaryFolder folder;
    std::unique_ptr<test::BackgroundProgram> daemon;
    std::unique_ptr<test::BackgroundProgram> monitor;
    std::string address;
    QString connectionName;
    std::unique_ptr<QDBusConnection> connection;
    QtMainContext context;
    // Built from the context, so it has to be declared after it.
    asio::any_io_executor main{QtMainExecutor(context)};
    test::ManualClock clock;
    NowPlaying nowPlaying;
    std::map<std::string, std::string> frames;
    std::string slowSource;
    std::vector<std::string> requests;
    test::RecordedHandlers recorded;
    // A reference, not a copy: it shows calls as they are recorded and is empty again after
    // recorded.calls is cleared.
    const std::vector<std::string>& calls = recorded.calls;
    int raised = 0;
    // Declared last, so that it would also be destroyed first: it uses the connection, the clock
    // and nowPlaying.
    std::unique_ptr<Mpris> player;
};

TEST_F(MprisTest, OwnedFromTheFirstItemOnAndReadLikeAPlayer) {
    makePlayer();
    settle();
    EXPECT_TRUE(player->busName().isEmpty()) << "nothing on the bus before an item";
    // Nobody owns the name yet, so the bus itself refuses the call.
    EXPECT_NE(property("PlaybackStatus").exitStatus, 0);

    nowPlaying.setItem(item());
    EXPECT_EQ(player->busName(), QStringLiteral("org.mpris.MediaPlayer2.vistagon"));
    EXPECT_EQ(property("PlaybackStatus").standardOutput, "(<'Playing'>,)\n");
    EXPECT_EQ(property("Position").standardOutput, "(<int64 105000000>,)\n") << "12 s after 100, capped at 105";
    EXPECT_EQ(property("Rate").standardOutput, "(<1.0>,)\n");
    const auto metadata = property("Metadata").standardOutput;
    EXPECT_NE(metadata.find("'xesam:title': <'Film'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'mpris:length': <int64 105000000>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'mpris:trackid': <objectpath '/app/norvedal/vistagon/track/1'>"), std::string::npos)
        << metadata;
    EXPECT_EQ(metadata.find("artUrl"), std::string::npos) << "no frame: no artwork";
    const auto identity = client({"gdbus", "call", "--address", address, "--dest", "org.mpris.MediaPlayer2.vistagon",
                                  "--object-path", "/org/mpris/MediaPlayer2", "--method",
                                  "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "Identity"});
    EXPECT_EQ(identity.standardOutput, "(<'Vistagon'>,)\n");
    EXPECT_EQ(call("org.mpris.MediaPlayer2.Raise").exitStatus, 0);
    settle();
    EXPECT_EQ(raised, 1);

    clock.advance(1s);
    auto paused = item(false);
    nowPlaying.setItem(paused);
    EXPECT_EQ(property("PlaybackStatus").standardOutput, "(<'Paused'>,)\n");
    // A paused item stays where it was sampled, at 100 seconds, although the sample is 12 seconds
    // old.
    EXPECT_EQ(property("Position").standardOutput, "(<int64 100000000>,)\n");

    auto unknown = paused;
    // An unknown length leaves the entry out of the metadata instead of sending 0.
    unknown.duration.reset();
    nowPlaying.setItem(unknown);
    EXPECT_EQ(property("Metadata").standardOutput.find("mpris:length"), std::string::npos);

    // The player stays on the bus without an item and reads as stopped, with empty metadata.
    // CanPlay turns false, while CanControl stays true.
    nowPlaying.setItem(std::nullopt);
    EXPECT_EQ(property("PlaybackStatus").standardOutput, "(<'Stopped'>,)\n");
    EXPECT_EQ(property("Metadata").standardOutput, "(<@a{sv} {}>,)\n");
    EXPECT_EQ(property("CanPlay").standardOutput, "(<false>,)\n");
    EXPECT_EQ(property("CanControl").standardOutput, "(<true>,)\n");
}

TEST_F(MprisTest, PropertiesChangedNamesOnlyWhatChanged) {
    makePlayer();
    nowPlaying.setItem(item());
    settle();
    // The first item has sent its own signals, so later ones are counted from here.
    const auto before = changeCount();
    auto sample = item();
    sample.position = 101;
    // The item was at 100 twelve seconds ago and at 101 eleven seconds ago, which is the same
    // course of playback. There is nothing to announce, as clients work out the position
    // themselves.
    sample.sampledAt = clock.wallNow() - 11s;
    nowPlaying.setItem(sample);  // a new sample only
    nowPlaying.setItem(sample);  // an equal item
    auto paused = sample;
    paused.playing = false;
    nowPlaying.setItem(paused);
    // Three items were set and one signal is expected, for the pause. An extra signal from either
    // of the first two would break the equality.
    ASSERT_TRUE(test::eventually([&] { return changeCount() == before + 1; })) << changes();
    // The last signal is cut out of the text, because earlier ones name the metadata and would
    // spoil the checks below.
    const auto text = changes().substr(changes().rfind("member=PropertiesChanged"));
    EXPECT_NE(text.find("\"PlaybackStatus\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"Metadata\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"CanSeek\""), std::string::npos) << text;
}

TEST_F(MprisTest, CallsReachTheHandlersOnceEachInWholeSeconds) {
    makePlayer();
    nowPlaying.handlers = recorded.handlers();
    nowPlaying.setItem(item());
    for (const auto* method : {"PlayPause", "Stop", "Next", "Previous", "Play", "Pause"})
        EXPECT_EQ(call(std::string("org.mpris.MediaPlayer2.Player.") + method).exitStatus, 0) << method;
    // Positions on the bus are microseconds: 83900000 is 83.9 seconds, and the handler gets 83.
    EXPECT_EQ(
        call("org.mpris.MediaPlayer2.Player.SetPosition", {"/app/norvedal/vistagon/track/1", "83900000"}).exitStatus,
        0);
    // Track 9 is not the current one, so the call is dropped and leaves no entry in the list.
    call("org.mpris.MediaPlayer2.Player.SetPosition", {"/app/norvedal/vistagon/track/9", "83900000"});
    call("org.mpris.MediaPlayer2.Player.Seek", {"30000000"});
    call("org.mpris.MediaPlayer2.Player.Seek", {"--", "-10000000"});
    // The smallest 64-bit number must pass through without overflow. Divided by 1000000 and cut
    // toward zero, it gives -9223372036854.
    call("org.mpris.MediaPlayer2.Player.Seek", {"--", "-9223372036854775808"});
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle", "stop", "next", "previous", "play", "pause", "seek 83",
                                               "skip 30", "skip -10", "skip -9223372036854"}));

    const auto refused = call("org.mpris.MediaPlayer2.Player.OpenUri", {"http://example.invalid/a.mkv"});
    // An unsupported method has to answer with an error, while the calls above succeed even where
    // they do nothing.
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.standardError.find("NotSupported"), std::string::npos) << refused.standardError;
    const auto unknown = call("org.mpris.MediaPlayer2.Player.Explode");
    EXPECT_NE(unknown.exitStatus, 0);
    EXPECT_EQ(property("PlaybackStatus").standardOutput, "(<'Playing'>,)\n") << "the player stays";
}

TEST_F(MprisTest, CallsWithoutHandlersOrThatTheItemDoesNotOfferDoNothing) {
    makePlayer();
    auto fixed = item();
    fixed.seekable = false;
    nowPlaying.setItem(fixed);
    for (const auto* method : {"PlayPause", "Stop", "Next"})
        EXPECT_EQ(call(std::string("org.mpris.MediaPlayer2.Player.") + method).exitStatus, 0) << "no handlers";
    // The earlier calls finish before handlers exist, so a recorded call could only come from
    // those made after this point.
    settle();
    nowPlaying.handlers = recorded.handlers();
    EXPECT_EQ(property("CanSeek").standardOutput, "(<false>,)\n");
    call("org.mpris.MediaPlayer2.Player.Seek", {"30000000"});
    call("org.mpris.MediaPlayer2.Player.SetPosition", {"/app/norvedal/vistagon/track/1", "5000000"});
    // The handlers are still set, so it is the missing item that keeps PlayPause from running one.
    nowPlaying.setItem(std::nullopt);
    EXPECT_EQ(call("org.mpris.MediaPlayer2.Player.PlayPause").exitStatus, 0) << "no item";
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(MprisTest, ATitleThatIsNoUTF8IsPublishedRepaired) {
    makePlayer();
    auto latin = item();
    latin.title = "Caf\xE9";
    nowPlaying.setItem(latin);
    // The byte E9 alone is not UTF-8, and it comes out as one replacement character.
    EXPECT_NE(property("Metadata").standardOutput.find("'xesam:title': <'Caf\uFFFD'>"), std::string::npos);
    // D-Bus requires strings to be UTF-8, and a bus disconnects a client that sends others.
    // Finding the name in the list shows that the connection survived.
    const auto names = client({"gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
    EXPECT_NE(names.standardOutput.find("'org.mpris.MediaPlayer2.vistagon'"), std::string::npos) << "still listed";
}

// What a user's media-key client reads and sends: playerctl's own position arithmetic and its track id included.
TEST_F(MprisTest, PlayerctlReadsAndSteersThePlayer) {
    ASSERT_TRUE(test::haveProgram("playerctl")) << "playerctl comes with scripts/install-dependencies";
    frames["/media/Film.mkv"] = jpeg(48, 27);
    // Holding the frame back gives a client time to read the metadata before there is artwork.
    slowSource = "/media/Film.mkv";
    makePlayer();
    nowPlaying.handlers = recorded.handlers();
    nowPlaying.setItem(item());
    const std::vector<std::string> shown{"metadata", "--format", "{{xesam:title}} {{mpris:length}} [{{mpris:artUrl}}]"};
    EXPECT_EQ(playerctl(shown).standardOutput, "Film 105000000 []\n") << "no artwork before the frame";
    // Ends the frame's sleep; the loop below then lets the player write the file and publish its
    // address.
    clock.advance(1h);
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !player->artworkFile().empty(); }));
    EXPECT_EQ(playerctl(shown).standardOutput, "Film 105000000 [file://" + player->artworkFile().string() + "]\n");
    EXPECT_EQ(playerctl({"status"}).standardOutput, "Playing\n");

    struct Case {
        std::vector<std::string> arguments;
        std::string call;
    };
    // A plain number is a position to go to, and one with a sign behind it is a step from the
    // current one. So 83.9 arrives as "seek 83" and "10-" as "skip -10".
    const std::vector<Case> cases{
        {{"play-pause"}, "toggle"},
        {{"stop"}, "stop"},
        {{"next"}, "next"},
        {{"previous"}, "previous"},
        {{"position", "83.9"}, "seek 83"},
        {{"position", "30+"}, "skip 30"},
        {{"position", "10-"}, "skip -10"},
    };
    for (const auto& [arguments, expected] : cases) {
        const auto result = playerctl(arguments);
        EXPECT_EQ(result.exitStatus, 0) << arguments.front() << ": " << result.standardError;
        settle();
        EXPECT_EQ(calls, std::vector<std::string>{expected}) << arguments.front();
        // Cleared after each command, so that the comparison sees the calls of that command alone.
        recorded.calls.clear();
    }

    nowPlaying.setItem(item(false));
    EXPECT_EQ(playerctl({"status"}).standardOutput, "Paused\n");

    // Not seekable: the position calls reach nothing, whatever the client makes of them.
    auto fixed = item();
    fixed.seekable = false;
    nowPlaying.setItem(fixed);
    EXPECT_EQ(property("CanSeek").standardOutput, "(<false>,)\n");
    // The exit status is not checked, because how playerctl reports a refused move is its own
    // matter; what counts is that no handler ran.
    for (const auto* offset : {"30+", "10-", "83.9"})
        playerctl({"position", offset});
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{});

    // Without handlers every call is answered and does nothing; without an item playerctl reads that nothing can be
    // done, and sends nothing.
    nowPlaying.setItem(item());
    // The item is still offered, so playerctl sends its commands and the player has to answer them
    // without a handler.
    nowPlaying.handlers.reset();
    for (const auto& [arguments, expected] : cases) {
        const auto result = playerctl(arguments);
        EXPECT_EQ(result.exitStatus, 0) << arguments.front() << ": " << result.standardError;
    }
    nowPlaying.handlers = recorded.handlers();
    nowPlaying.setItem(std::nullopt);
    EXPECT_EQ(playerctl({"status"}).standardOutput, "Stopped\n");
    // Here the answer comes from playerctl itself, which reads from the player's properties that
    // nothing can be done and prints this line.
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(playerctl(arguments).standardError, "No player could handle this command\n") << arguments.front();
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{});

    // A title that is no UTF-8 is shown repaired, and the player stays on the list.
    auto latin = item();
    latin.title = "Caf\xE9";
    nowPlaying.setItem(latin);
    EXPECT_EQ(playerctl({"metadata", "title"}).standardOutput, "Caf\uFFFD\n");
    const auto listed = client({"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "playerctl", "--list-all"});
    EXPECT_EQ(listed.standardOutput, "vistagon\n") << listed.standardError;
}

TEST_F(MprisTest, ASecondPlayerTakesAnInstanceName) {
    const auto otherName = QStringLiteral("mpris-test-other-%1").arg(connections);
    {
        // The inner block ends this handle before the connection is closed by name below.
        auto other = QDBusConnection::connectToBus(qtAddress(), otherName);
        // The plain name is taken before the player starts, which forces it to choose another.
        ASSERT_TRUE(other.registerService(QStringLiteral("org.mpris.MediaPlayer2.vistagon")));
        makePlayer();
        nowPlaying.setItem(item());
        // The process id makes the name unique among running programs, and the prefix is kept, so
        // clients that look for players by it still find this one.
        EXPECT_EQ(player->busName(), QStringLiteral("org.mpris.MediaPlayer2.vistagon.instance%1").arg(::getpid()));
        player.reset();
    }
    QDBusConnection::disconnectFromBus(otherName);
}

TEST_F(MprisTest, ArtworkIsOneFrameOfTheCurrentSourceInAPrivateFile) {
    frames["/media/Film.mkv"] = jpeg(48, 27);
    frames["/media/Other.mkv"] = jpeg(27, 48);
    makePlayer();
    nowPlaying.setItem(item());
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !player->artworkFile().empty(); }));
    // One request was made, in the form that produce writes: the source, the seconds and the
    // width.
    EXPECT_EQ(requests, std::vector<std::string>{"/media/Film.mkv 120 480"});
    const auto first = player->artworkFile();
    // The file holds the frame's bytes unchanged; the picture is not encoded again.
    EXPECT_EQ(test::readFile(first), frames["/media/Film.mkv"]);
    struct stat status {};
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    // The mask keeps the nine permission bits. 0600 lets the owner read and write, and nobody
    // else.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    const auto metadata = property("Metadata").standardOutput;
    EXPECT_NE(metadata.find("'mpris:artUrl': <'file://" + first.string() + "'>"), std::string::npos) << metadata;

    // Pausing gives a new item with the same source, so no second frame is asked for and the file
    // keeps its path.
    auto sample = item(false);  // the same source: the frame stays
    nowPlaying.setItem(sample);
    settle();
    EXPECT_EQ(requests.size(), 1U);
    EXPECT_EQ(player->artworkFile(), first);

    // A source that is overtaken while it loads gives nothing; the newer one's frame shows.
    slowSource = "/media/Slow.mkv";
    frames[slowSource] = jpeg(10, 10);
    sample.artworkSource = VideoURL::file(slowSource);
    nowPlaying.setItem(sample);
    // Checked without running the loop: the old file is removed while the new item is being set,
    // before the next frame is there.
    EXPECT_FALSE(std::filesystem::exists(first)) << "the previous file goes";
    EXPECT_EQ(property("Metadata").standardOutput.find("artUrl"), std::string::npos);
    // Lets the slow load start and fall asleep, so that the next source really overtakes it.
    settle();
    sample.artworkSource = VideoURL::file("/media/Other.mkv");
    nowPlaying.setItem(sample);
    // Wakes the overtaken load, which now delivers its frame too late.
    clock.advance(1h);
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !player->artworkFile().empty(); }));
    // Gives the late frame time to replace the current one, if the player were to let it.
    settle();
    EXPECT_EQ(test::readFile(player->artworkFile()), frames["/media/Other.mkv"]);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "art"))
        ++files;
    // One file shows that the late frame was not written beside the current one and that the first
    // file was not left behind.
    EXPECT_EQ(files, 1U);

    // No picture: no artwork.
    frames["/media/Broken.mkv"] = "not a picture";
    sample.artworkSource = VideoURL::file("/media/Broken.mkv");
    nowPlaying.setItem(sample);
    settle();
    // The bytes were delivered but are no image, so they are dropped and no address is published
    // for them.
    EXPECT_TRUE(player->artworkFile().empty());
    EXPECT_EQ(property("Metadata").standardOutput.find("artUrl"), std::string::npos);

    nowPlaying.setItem(std::nullopt);
    // Without an item no artwork may stay on disk, and the folder is empty as soon as setItem
    // returns.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "art"));
}

}  // namespace
}  // namespace vistagon
