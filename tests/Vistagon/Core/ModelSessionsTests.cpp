/*
 * Checks how the model and the stored television sessions keep in step: what a TV last played, the
 * resume offer that follows from it, and the Up Next queue. A test drives the model against a fake
 * renderer, takes a sample of what the TV reports, then compares the model's observable fields
 * with harness.sessions. Several tests write to the store directly, so that a later read shows
 * whether the model wrote there again. The restart tests build a second model over stored data and
 * restore it, a step that has to come before saveQueues writes anything for a TV.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelSessionsTest : public test::ModelPlaybackTest {
protected:
    /// The TV reports `uri` at `position` as it plays.
    void reports(std::optional<std::string> uri, std::int64_t position = 60) {
        renderer.change([&](auto& state) {
            state.reportedURI = std::move(uri);
            state.transport = "PLAYING";
            state.position = position;
        });
    }
};

TEST_F(ModelSessionsTest, TwoSamplesOfOneFileWriteTheSessionOnce) {
    const auto film = video("Film.mkv");
    run(model.playFile(film, tv));
    sample();
    EXPECT_EQ(model.lastPlayedFile->at(tv.controlURL), VideoURL::file(film));
    EXPECT_EQ(harness.sessions->session(tv).lastVideo, Paths::fileURL(film));
    // The start and the first sample together raise the revision once, not once each.
    EXPECT_EQ(model.libraryRevision.get(), 1);

    // Written behind the model's back: a second sample of the same file writes nothing.
    harness.sessions->setLastVideo("https://tv.example/other.m3u8", "Other", tv);
    sample();
    // The foreign link still stands, so the decision to write does not rest on what the store
    // holds.
    EXPECT_EQ(harness.sessions->session(tv).lastVideo, "https://tv.example/other.m3u8");
    EXPECT_EQ(model.libraryRevision.get(), 1);
}

TEST_F(ModelSessionsTest, AStreamIsWrittenAgainWhenItsTitleChanges) {
    const test::PlaylistOrigin origin;
    const auto live = origin.url("live.m3u8");
    run(model.openStream(live, "Evening News", false, tv));
    sample();
    EXPECT_EQ(model.lastPlayedFile->at(tv.controlURL), VideoURL::link(live));
    EXPECT_EQ(harness.sessions->session(tv).lastTitle, "Evening News");
    // Later checks count from this value, so the test does not depend on how often the start
    // raised the revision.
    const auto revision = model.libraryRevision.get();

    // Only the stored title differs now, and that is enough for the next sample to write the
    // session again. In the file test above, a changed store was left alone.
    harness.sessions->setLastVideo(live, "Stale", tv);
    sample();
    EXPECT_EQ(harness.sessions->session(tv).lastTitle, "Evening News");
    EXPECT_EQ(model.libraryRevision.get(), revision + 1);
}

TEST_F(ModelSessionsTest, SomethingElseOnTheTelevisionBringsTheOfferBackASecondLater) {
    const auto film = video("Film.mkv");
    run(model.playFile(film, tv));
    sample();
    // 754 of 3600 seconds is the progress that the offer has to carry at the end.
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 754, 3600, {}},
                            VideoURL::file(film), 0);
    const auto revision = model.libraryRevision.get();

    reports("http://192.168.1.9:9000/other.mp4");
    sample();
    EXPECT_FALSE(model.lastPlayedFile->contains(tv.controlURL));
    EXPECT_EQ(model.libraryRevision.get(), revision + 1);
    // The offer is still absent right after the sample. It comes once the manual clock has moved
    // on by one second and settleUntil has let the waiting work run.
    EXPECT_FALSE(model.resumeOffers->contains(tv.controlURL));
    harness.advance(1s);
    EXPECT_TRUE(harness.settleUntil([&] { return model.resumeOffers->contains(tv.controlURL); }));
    EXPECT_EQ(model.resumeOffers->at(tv.controlURL), (ResumeOffer{VideoURL::file(film), 754}));

    // Without an entry, another server's video changes nothing.
    sample();
    EXPECT_EQ(model.libraryRevision.get(), revision + 1);
}

TEST_F(ModelSessionsTest, OffersFollowTheStoredProgressAndForgettingKeepsTheQueue) {
    const auto watched = video("Watched.mkv");
    const auto fresh = video("Fresh.mkv");
    // Watched.mkv has 3600 seconds stored and Fresh.mkv has no record: the first must give no
    // offer, the second an offer without a position.
    harness.history->save(3600, VideoURL::file(watched));
    harness.sessions->setQueue({Paths::fileURL(fresh)}, tv);

    harness.sessions->setLastVideo(Paths::fileURL(watched), std::nullopt, tv);
    run(model.refreshResumeOffer(tv));
    EXPECT_FALSE(model.resumeOffers->contains(tv.controlURL));

    harness.sessions->setLastVideo(Paths::fileURL(fresh), std::nullopt, tv);
    run(model.refreshResumeOffer(tv));
    EXPECT_EQ(model.resumeOffers->at(tv.controlURL), (ResumeOffer{VideoURL::file(fresh), std::nullopt}));

    // No refreshResumeOffer call follows, because forgetting takes the offer away itself. In the
    // store it clears the last video and leaves the queue.
    model.forgetLastVideo(tv);
    EXPECT_FALSE(model.resumeOffers->contains(tv.controlURL));
    EXPECT_EQ(harness.sessions->session(tv).lastVideo, std::nullopt);
    EXPECT_EQ(harness.sessions->session(tv).queue, (std::vector<std::string>{Paths::fileURL(fresh)}));
}

TEST_F(ModelSessionsTest, ALateRestoredQueueNeverOverwritesTheModels) {
    const auto stored = video("Stored.mkv");
    const auto built = video("Built.mkv");
    harness.sessions->setQueue({Paths::fileURL(stored)}, tv);

    // Built in this run before the TV's session was read: never written before the restore.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({built}, tv.controlURL); });
    // Saving skips a TV that is not in restoredSessions yet. Without that rule, Built.mkv would
    // replace Stored.mkv before the stored queue had been read.
    model.saveQueues();
    EXPECT_EQ(harness.sessions->session(tv).queue, (std::vector<std::string>{Paths::fileURL(stored)}));

    run(model.restoreSessions());
    // Restored sessions are noted by the TV's key(), while the queues in the model are held by
    // controlURL.
    EXPECT_EQ(model.restoredSessions.get(), (std::set<std::string>{tv.key()}));
    // A queue already in the model wins over the stored one. Now that the TV counts as restored,
    // the next save carries it to the store.
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{built}));
    model.saveQueues();
    EXPECT_EQ(harness.sessions->session(tv).queue, (std::vector<std::string>{Paths::fileURL(built)}));
}

TEST_F(ModelSessionsTest, QueueEntriesWithAnyNameSurviveARestart) {
    // The lone byte E9 is not valid UTF-8, and blanks and square brackets need escaping in a URL,
    // so the stored form has to bring back exact bytes, not just readable text.
    const UpNextQueues::Files files = {video("With a blank.mkv"), video("Episode [1].mkv"),
                                       video(std::string("Caf\xE9.mkv")), video("Plain.mkv")};
    // Without this restore, saveQueues would write nothing for the TV and the restarted model
    // would find no queue.
    run(model.restoreSessions());
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, tv.controlURL); });
    model.saveQueues();

    harness.makeModel();
    // makeModel replaces harness.model, so the test goes on with that one. Its list of televisions
    // starts empty, which is why tv is set before the restore.
    auto& restarted = *harness.model;
    restarted.televisions.set({tv});
    run(restarted.restoreSessions());
    EXPECT_EQ(restarted.videoQueues->queue(tv.controlURL), files);
}

TEST_F(ModelSessionsTest, ADamagedSessionsFileGivesWhatCanBeReadAndIsKeptAside) {
    const auto good = video("Good.mkv");
    Television other;
    other.deviceName = "Other";
    other.udn = "uuid:other";
    // The JSON itself can be parsed. The damage is a single queue entry, "bad path", which is no
    // URL and sits under the other TV's key, so the queue of tv must still come back.
    test::writeFile(harness.folder / "TelevisionSessions.json", "{\"" + tv.key() + "\":{\"queue\":[\""
                                                                    + Paths::fileURL(good) + "\"]},\"" + other.key()
                                                                    + "\":{\"queue\":[\"bad path\"]}}");
    // The new store is put into the harness before makeModel, so that the new model works on the
    // file just written.
    harness.sessions = std::make_shared<TelevisionSessions>(harness.folder / "TelevisionSessions.json");
    harness.makeModel();
    auto& restarted = *harness.model;
    restarted.televisions.set({tv});
    run(restarted.restoreSessions());
    EXPECT_EQ(restarted.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{good}));
    // Removing the only entry changes the queue, which gives saveQueues a reason to write over the
    // file. The damaged content must then be found at damagedFile().
    restarted.removeQueuedVideo(0, tv.controlURL);
    restarted.saveQueues();
    EXPECT_TRUE(std::filesystem::exists(harness.sessions->damagedFile()));
}

}  // namespace
}  // namespace vistagon
