// What a Cast session writes for a load, how it reads statuses and volumes, and how a status becomes a sample.
#include "VistagonServer/Television/CastMedia.h"

#include <gtest/gtest.h>

#include "VistagonServer/Television/CastConnections.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using State = CastMediaStatus::PlayerState;
using Reason = CastMediaStatus::IdleReason;

TEST(CastMedia, TheLoadPayloadHoldsOnlyWhatIsKnown) {
    // Duration, subtitles and chosen subtitle are left out, in that order after the title.
    CastMedia bare{"http://10.0.0.2:8200/cast/3/file", "video/mp4", "Bare", std::nullopt, {}, std::nullopt};
    // The whole object is compared, so a null duration or an empty tracks list would fail as
    // surely as a wrong value.
    EXPECT_EQ(bare.loadPayload(0), Json::parse(R"({"type":"LOAD","autoplay":true,"currentTime":0,
        "media":{"contentId":"http://10.0.0.2:8200/cast/3/file","contentType":"video/mp4","streamType":"BUFFERED",
                 "metadata":{"metadataType":0,"title":"Bare"}}})"));

    CastMedia full = bare;
    full.duration = 120.5;
    full.subtitles = {{1, "http://10.0.0.2:8200/cast/3/subtitles/1.vtt", "en", "English"},
                      {2, "http://10.0.0.2:8200/cast/3/subtitles/2.vtt", std::nullopt, std::nullopt}};
    // The chosen subtitle is a single id here but goes out as a list with one element.
    full.activeSubtitle = 2;
    const auto payload = full.loadPayload(61.5);
    EXPECT_EQ(payload["currentTime"], 61.5);
    EXPECT_EQ(payload["media"]["duration"], 120.5);
    EXPECT_EQ(payload["activeTrackIds"], Json::array({2}));
    // The second subtitle has neither language nor name, and its track leaves both keys out
    // instead of sending null.
    EXPECT_EQ(payload["media"]["tracks"], Json::parse(R"([
        {"trackId":1,"type":"TEXT","subtype":"SUBTITLES","trackContentId":"http://10.0.0.2:8200/cast/3/subtitles/1.vtt",
         "trackContentType":"text/vtt","language":"en","name":"English"},
        {"trackId":2,"type":"TEXT","subtype":"SUBTITLES","trackContentId":"http://10.0.0.2:8200/cast/3/subtitles/2.vtt",
         "trackContentType":"text/vtt"}])"));

    // A chosen track without any tracks is still named.
    CastMedia chosenOnly = bare;
    chosenOnly.activeSubtitle = 4;
    EXPECT_EQ(chosenOnly.loadPayload(0)["activeTrackIds"], Json::array({4}));
    // An empty subtitle list gives no tracks key at all, even with an active track id present.
    EXPECT_FALSE(chosenOnly.loadPayload(0)["media"].contains("tracks"));
}

TEST(CastMediaStatus, TheFirstEntryThatReadsCounts) {
    const auto message = Json::parse(R"({"type":"MEDIA_STATUS","status":[
        {"playerState":"PLAYING","currentTime":3},
        {"mediaSessionId":7,"playerState":"IDLE","idleReason":"FINISHED","currentTime":99.5,
         "media":{"duration":100.25,"contentId":"http://h/v"}}]})");
    // The first entry has no mediaSessionId and so does not read; it is passed over instead of
    // ending the search, and the second one supplies the result.
    EXPECT_EQ(CastMediaStatus::first(message),
              (CastMediaStatus{7, State::idle, Reason::finished, 99.5, 100.25, "http://h/v"}));

    struct Case {
        std::string entry;
        std::optional<CastMediaStatus> status;
    };
    // Session id and player state are required: an unknown state, a string id or 1.5 drops the
    // entry, while 1.0 reads as 1. The rest is optional: a missing time becomes 0, and an unknown
    // idle reason or a media value that is no object is ignored without losing the entry.
    const std::vector<Case> cases = {
        {R"({"mediaSessionId":1,"playerState":"BUFFERING"})", CastMediaStatus{1, State::buffering, {}, 0, {}, {}}},
        {R"({"mediaSessionId":1.0,"playerState":"PAUSED","idleReason":"SLEEPY","media":"x"})",
         CastMediaStatus{1, State::paused, {}, 0, {}, {}}},
        {R"({"mediaSessionId":1,"playerState":"LOADING"})", std::nullopt},
        {R"({"mediaSessionId":"1","playerState":"PLAYING"})", std::nullopt},
        {R"({"mediaSessionId":1.5,"playerState":"PLAYING"})", std::nullopt},
        {R"("PLAYING")", std::nullopt},
    };
    for (const auto& [entry, status] : cases)
        EXPECT_EQ(CastMediaStatus::entry(Json::parse(entry)), status) << entry;
    // The status must be a list; a lone object is not treated as a list of one.
    EXPECT_EQ(CastMediaStatus::first(Json::parse(R"({"status":{"mediaSessionId":1}})")), std::nullopt);
    EXPECT_EQ(CastMediaStatus::first(std::nullopt), std::nullopt);
}

TEST(CastVolume, ReadFromTheReceiverStatus) {
    EXPECT_EQ(CastVolume::fromReceiverStatus(Json::parse(R"({"status":{"volume":{"level":0.25,"muted":true}}})")),
              (CastVolume{0.25, true}));
    // A volume object is enough for a result. The missing level reads as 0, and the number 1 is
    // not a boolean, so muted stays false.
    EXPECT_EQ(CastVolume::fromReceiverStatus(Json::parse(R"({"status":{"volume":{"muted":1}}})")),
              (CastVolume{0, false}));
    // Without a volume object there is no result, which keeps an unknown volume apart from a
    // silent one.
    EXPECT_EQ(CastVolume::fromReceiverStatus(Json::parse(R"({"status":{"applications":[]}})")), std::nullopt);
    EXPECT_EQ(CastVolume::fromReceiverStatus(Json::parse(R"({"status":[{"volume":{}}]})")), std::nullopt);
}

TEST(CastConnectionsSample, AStatusBecomesTheSampleOfATelevision) {
    // Session id and content URL are the same in each status, so whether the sample has a URL
    // shows whether a status was used at all.
    const auto status = [](State state, std::optional<Reason> reason, double time, std::optional<double> duration) {
        return CastMediaStatus{3, state, reason, time, duration, std::string("http://10.0.0.2/cast/1/file")};
    };
    // fresh is the status just read, latest the one remembered from before; the remaining members
    // are the sample expected from the two.
    struct Case {
        std::string name;
        std::optional<CastMediaStatus> fresh;
        std::optional<CastMediaStatus> latest;
        TelevisionPlaybackState state;
        std::optional<std::int64_t> position;
        std::optional<std::int64_t> duration;
        bool hasURL;
    };
    const auto playing = status(State::playing, {}, 61.9, 120.5);
    // Positions are cut down and durations rounded: 61.9 gives 61, 120.5 gives 121. Finished media
    // stands at its end, so time 0 with duration 3599.5 gives 3600 for both. A duration of 0.4
    // rounds to 0 and counts as unknown, which leaves the finished position unknown too, and 1e300
    // does not fit the 64-bit result and is left out. A remembered status counts only without a
    // fresh one, and only when idle: a remembered pause may be long over.
    const std::vector<Case> cases = {
        {"nothing known", {}, {}, TelevisionPlaybackState::idle, {}, {}, false},
        {"playing", playing, {}, TelevisionPlaybackState::playing, 61, 121, true},
        {"buffering", status(State::buffering, {}, 1, 10), {}, TelevisionPlaybackState::loading, 1, 10, true},
        {"remembered finished",
         {},
         status(State::idle, Reason::finished, 0, 3599.5),
         TelevisionPlaybackState::stopped,
         3600,
         3600,
         true},
        {"remembered cancelled",
         {},
         status(State::idle, Reason::cancelled, 42.9, 100),
         TelevisionPlaybackState::stopped,
         42,
         100,
         true},
        {"remembered paused is not reported",
         {},
         status(State::paused, {}, 42, 100),
         TelevisionPlaybackState::idle,
         {},
         {},
         false},
        {"fresh wins over remembered", playing, status(State::idle, Reason::finished, 0, 5),
         TelevisionPlaybackState::playing, 61, 121, true},
        {"short duration",
         status(State::idle, Reason::finished, 0.2, 0.4),
         {},
         TelevisionPlaybackState::stopped,
         {},
         {},
         true},
        {"huge time", status(State::playing, {}, 1e300, 1e300), {}, TelevisionPlaybackState::playing, {}, {}, true},
    };
    for (const auto& entry : cases) {
        const auto sample = CastConnections::sample(entry.fresh, entry.latest);
        EXPECT_EQ(sample.state, entry.state) << entry.name;
        EXPECT_EQ(sample.positionSeconds, entry.position) << entry.name;
        EXPECT_EQ(sample.durationSeconds, entry.duration) << entry.name;
        EXPECT_EQ(sample.mediaURL.has_value(), entry.hasURL) << entry.name;
        // A status carries no title, so the sample never has one in these cases.
        EXPECT_EQ(sample.title, std::nullopt) << entry.name;
    }
}

}  // namespace
}  // namespace vistagon
