/*
 * Covers how the model plays, remembers, names, renames and removes stream links. playStream only
 * refreshes a link that the library already holds, while openStream can add one, once its start
 * has worked. The results are read from harness.streams and from libraryRevision, which is counted
 * to show that one action raises it once, and the fake renderer shows what reached the TV.
 * Renaming goes further than the library, since the playback history, the TVs' sessions and the
 * resume offer refer to a stream by its link.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelStreamsTest : public test::ModelPlaybackTest {
protected:
    // Keeps the store's order, so a test can tell which link comes first.
    std::vector<std::string> links() const {
        std::vector<std::string> links;
        for (const auto& stream : harness.streams->entries())
            links.push_back(stream.link);
        return links;
    }

    test::PlaylistOrigin origin;
};

TEST_F(ModelStreamsTest, OnlyARememberedLinkMovesFirstWhenItPlays) {
    const auto live = origin.url("live.m3u8");
    const auto other = origin.url("other.m3u8");
    EXPECT_EQ(run(model.playStream(live, tv)), RunResult::started);
    // The link is not in the library, so playing it neither adds an entry nor raises the revision.
    EXPECT_TRUE(harness.streams->entries().empty());
    EXPECT_EQ(model.libraryRevision.get(), 0);
    // The TV is given an address on the model's own server rather than the link, and relayLink
    // leads from that address back to it.
    EXPECT_EQ(model.running.get()->server().relayLink(renderer.state().uri), live);

    // Both play times lie an hour back, so the checks below can tell that playing gave `live` the
    // clock's present time.
    harness.streams->record(live, "News", harness.clock.wallNow() - 1h);
    harness.streams->record(other, "Other", harness.clock.wallNow() - 1h);
    EXPECT_EQ(run(model.playStream(live, tv)), RunResult::started);
    EXPECT_EQ(links(), (std::vector<std::string>{live, other}));
    EXPECT_EQ(harness.streams->entries().front().title, "News");
    EXPECT_EQ(harness.streams->entries().front().played, harness.clock.wallNow());
    EXPECT_EQ(model.libraryRevision.get(), 1);
    EXPECT_EQ(model.running.get()->server().title(renderer.state().uri), "News");
}

TEST_F(ModelStreamsTest, AStreamsTitleComesFromTheListThenTheSessionThenTheLink) {
    const auto link = origin.url("channel_one.m3u8");
    // With no entry and no session, the name is made from the link: "channel_one.m3u8" loses its
    // extension and the underscore becomes a blank.
    EXPECT_EQ(model.streamTitle(link, tv), "channel one");
    harness.sessions->setLastVideo(link, "Channel One HD", tv);
    EXPECT_EQ(model.streamTitle(link, tv), "Channel One HD");
    // Without a TV there is no session to ask, so the name from the link returns although tv has a
    // better title stored.
    EXPECT_EQ(model.streamTitle(link, std::nullopt), "channel one");
    // An entry in the library comes before the session's title, even for the same TV.
    harness.streams->record(link, "First", harness.clock.wallNow());
    EXPECT_EQ(model.streamTitle(link, tv), "First");
}

TEST_F(ModelStreamsTest, AFileURLPlaysAsAFileAndTouchesNoStreamData) {
    // Square brackets are escaped in a file URL, so the played path matches only if the URL is
    // decoded again.
    const auto file = video("Film [1].mkv");
    EXPECT_EQ(run(model.playStream(Paths::fileURL(file), tv)), RunResult::started);
    EXPECT_EQ(playedFile(), file);
    EXPECT_TRUE(harness.streams->entries().empty());
    EXPECT_EQ(model.libraryRevision.get(), 0);
}

TEST_F(ModelStreamsTest, OpenedLinksAreRememberedOnlyAfterAStartThatWorked) {
    // No text at all, text that is no URL, a scheme without a host and a path without a scheme.
    // They are all refused with one sentence, before a single request goes to the TV.
    for (const auto* text : {"", "not a link", "http://", "/just/a/path.m3u8"}) {
        // A new context for each text, so that the outcome of the round before cannot satisfy the
        // check.
        auto context = CommandContext::bound(CommandOrigin::window);
        EXPECT_EQ(run(model.openStream(text, "Name", true, tv, context)), RunResult::failed) << text;
        EXPECT_EQ(context.outcome->error, "Enter a valid HLS URL.") << text;
        EXPECT_EQ(model.error.get(), "Enter a valid HLS URL.") << text;
    }
    EXPECT_EQ(renderer.requestCount(), 0u);

    auto context = CommandContext::bound(CommandOrigin::window);
    // This address is a valid URL and fails one step later, on its ending, which has a sentence of
    // its own.
    EXPECT_EQ(run(model.openStream("https://example.invalid/video.mp4", "", true, tv, context)), RunResult::failed);
    EXPECT_EQ(context.outcome->error, "Enter a direct HTTP or HTTPS HLS link ending in .m3u8.");
    EXPECT_TRUE(harness.streams->entries().empty());

    // Dropped while busy: not remembered, and the phone hears why.
    model.busy.set(true);
    context = CommandContext::bound(CommandOrigin::phone);
    EXPECT_EQ(run(model.openStream(origin.url("live.m3u8"), "Live", true, tv, context)), RunResult::dropped);
    EXPECT_EQ(context.outcome->error, TelevisionsModel::busySentence());
    EXPECT_TRUE(harness.streams->entries().empty());
    // The flag was set by hand and has to be cleared by hand, or the starts below would be dropped
    // too.
    model.busy.set(false);

    // A title of blanks counts as none, so the link gives the name: "sports_live.m3u8" becomes
    // "sports live".
    EXPECT_EQ(run(model.openStream(origin.url("sports_live.m3u8"), " \n", true, tv)), RunResult::started);
    ASSERT_EQ(harness.streams->entries().size(), 1u);
    EXPECT_EQ(harness.streams->entries().front().title, "sports live");
    // With false the stream plays but is not remembered, so the list keeps its one entry and the
    // revision stays at 1.
    EXPECT_EQ(run(model.openStream(origin.url("live.m3u8"), "Live", false, tv)), RunResult::started);
    EXPECT_EQ(harness.streams->entries().size(), 1u);
    EXPECT_EQ(model.libraryRevision.get(), 1);
}

// What is remembered follows the start's own result: another command's error shown meanwhile does not keep a link
// that played out of the library.
TEST_F(ModelStreamsTest, AnErrorReportedByAnotherCommandDuringTheStartDoesNotDecide) {
    // The connecting sentence appears while the start is under way, so reacting to it places the
    // other error inside the start without relying on time.
    const auto subscription = model.playbackStatus.observe([&] {
        if (model.playbackStatus.get()
            == std::optional<std::string>("Connecting… Allow playback on the TV if prompted."))
            model.report("The TV did not tell its volume.", {});
    });
    EXPECT_EQ(run(model.openStream(origin.url("live.m3u8"), "Live", true, tv)), RunResult::started);
    // The error is still set after the start has worked, so a check of this field would have kept
    // the link out.
    EXPECT_EQ(model.error.get(), "The TV did not tell its volume.");
    EXPECT_EQ(links(), (std::vector<std::string>{origin.url("live.m3u8")}));
}

TEST_F(ModelStreamsTest, AddingALinkTrimsItAndRefusesOneWithoutAHost) {
    // Three slashes leave the host empty, so the link is refused although its path ends in .m3u8.
    model.addStreamToLibrary("file:///movies/a.m3u8", "No host");
    EXPECT_EQ(model.error.get(), "Enter a valid HLS URL.");
    EXPECT_TRUE(harness.streams->entries().empty());
    model.addStreamToLibrary("  https://tv.example/live/index.m3u8 \n", "  Evening News ");
    ASSERT_EQ(harness.streams->entries().size(), 1u);
    EXPECT_EQ(harness.streams->entries().front().link, "https://tv.example/live/index.m3u8");
    EXPECT_EQ(harness.streams->entries().front().title, "Evening News");
    EXPECT_EQ(model.libraryRevision.get(), 1);
    EXPECT_EQ(renderer.requestCount(), 0u);
}

TEST_F(ModelStreamsTest, RenamingALinkTakesItsResumeRecordAndSessionsAlong) {
    const std::string old = "https://tv.example/old.m3u8";
    const std::string renamed = "https://tv.example/new.m3u8";
    // Two hours back, so that the check after the rename can tell a kept play time from a new one.
    harness.streams->record(old, "Old", harness.clock.wallNow() - 2h);
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 300, 4000, {}},
                            VideoURL::link(old), 0);
    test::FakeRenderer kitchenRenderer;
    auto kitchen = kitchenRenderer.television("127.0.0.3");
    kitchen.deviceName = "Kitchen";
    // Both TVs are known to the model, but only the session of tv names the old link, so the
    // kitchen's must stay as it is.
    model.televisions.set({tv, kitchen});
    harness.sessions->setLastVideo(old, "Old", tv);
    harness.sessions->setLastVideo("https://tv.example/else.m3u8", "Else", kitchen);

    // The same link on both sides changes only the title, which counts as one change of the
    // library.
    run(model.renameStream(old, old, "  Better name "));
    EXPECT_EQ(harness.streams->entries().front().title, "Better name");
    EXPECT_EQ(model.libraryRevision.get(), 1);

    // An empty title is made from the new link, "new.m3u8" giving "new", and the title "Old" in
    // the session is dropped instead of staying with the new link.
    run(model.renameStream(old, renamed, ""));
    EXPECT_EQ(harness.streams->entries().front().link, renamed);
    EXPECT_EQ(harness.streams->entries().front().title, "new");
    EXPECT_EQ(harness.streams->entries().front().played, harness.clock.wallNow() - 2h);
    EXPECT_EQ(harness.history->load(VideoURL::link(old)), std::nullopt);
    EXPECT_EQ(harness.history->load(VideoURL::link(renamed))->seconds, 300);
    EXPECT_EQ(harness.sessions->session(tv).lastVideo, renamed);
    EXPECT_EQ(harness.sessions->session(tv).lastTitle, std::nullopt);
    EXPECT_EQ(harness.sessions->session(kitchen).lastVideo, "https://tv.example/else.m3u8");
    // The offer follows the new link.
    EXPECT_EQ(model.resumeOffers->at(tv.controlURL), (ResumeOffer{VideoURL::link(renamed), 300}));
    // One for each of the two renames, although the second also moved the history, the session and
    // the offer.
    EXPECT_EQ(model.libraryRevision.get(), 2);
}

TEST_F(ModelStreamsTest, RemovingSeveralLinksRaisesTheRevisionOnce) {
    for (const auto* name : {"a", "b", "c", "d"})
        harness.streams->record(std::string("https://tv.example/") + name + ".m3u8", std::nullopt,
                                harness.clock.wallNow());
    std::vector<std::int64_t> revisions;
    // Observed step by step, as a raise for each link would give 1, 2, 3. The entries were
    // recorded straight into the store, so the count still starts at 0.
    const auto subscription = model.libraryRevision.observe([&] { revisions.push_back(model.libraryRevision.get()); });
    model.removeStreams({"https://tv.example/a.m3u8", "https://tv.example/b.m3u8", "https://tv.example/c.m3u8"});
    EXPECT_EQ(links(), (std::vector<std::string>{"https://tv.example/d.m3u8"}));
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace vistagon
