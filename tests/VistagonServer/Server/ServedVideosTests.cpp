/*
 * Checks how videos get their numbers and how numbers and URLs lead back to files. Catalogue
 * videos are numbered by position from 1, while dropped files draw random numbers from a far
 * higher range, so one lookup can serve both without a clash. The fixture shares its registry of
 * dropped videos and its record of open streams with the object under test, so a test changes
 * those and then asks the object. No server runs; requests, URLs and times are made by hand.
 */
#include "VistagonServer/Server/ServedVideos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Http/HttpRequest.h"

namespace {

using vistagon::HttpRequest;
using vistagon::Movie;
using vistagon::VideoStreams;
using vistagon::server::DroppedVideos;
using vistagon::server::MediaItem;
using vistagon::server::ServedVideos;

const std::string base = "http://192.168.1.20:8200";

// The subtitle is absent and the size is 100, so a test can change either and see whether a second
// registration takes it over.
Movie movieAt(const std::string& path) { return Movie{path, std::nullopt, "video/mp4", 100}; }

/// Twelve catalogue movies "/library/Film N.mp4", N from 1.
std::vector<Movie> twelveMovies() {
    std::vector<Movie> movies;
    for (int number = 1; number <= 12; ++number)
        movies.push_back(movieAt("/library/Film " + std::to_string(number) + ".mp4"));
    return movies;
}

// Sets the "id" parameter by hand, as no router is involved here; the path alone is not parsed for
// it.
HttpRequest requestWithID(const std::string& id) {
    auto request = HttpRequest::make("GET", "/video/" + id);
    request.parameters["id"] = id;
    return request;
}

// The file's path decides the identity: registering it again with a new size and subtitle keeps
// the number but replaces the stored details.
TEST(DroppedVideosTest, OneIdentifierPerFileInTheirOwnRange) {
    DroppedVideos dropped;
    const auto first = dropped.registerVideo(movieAt("/a.mp4"));
    auto refreshed = movieAt("/a.mp4");
    refreshed.size = 200;
    refreshed.subtitle = "/a.srt";
    EXPECT_EQ(dropped.registerVideo(refreshed), first);
    EXPECT_EQ(dropped.movie(first), refreshed);
    const auto second = dropped.registerVideo(movieAt("/b.mp4"));
    EXPECT_NE(second, first);
    for (const auto identifier : {first, second}) {
        // The range is 2^24 up to 2^31 - 1, the largest signed 32-bit number. Catalogue numbers
        // count up from 1 and stay below it.
        EXPECT_GE(identifier, 16'777'216);
        EXPECT_LE(identifier, 2'147'483'647);
    }
    // Both numbers are positive, so their sum equals neither and is certain to be unregistered.
    EXPECT_EQ(dropped.movie(first + second), std::nullopt);
}

TEST(DroppedVideosTest, TakenIdentifiersAreDrawnAgain) {
    // The first file takes draw 1. The second meets the taken number in draws 2 and 3 and gets
    // 30,000,000 from draw 4. A fifth draw would make at() throw, so needless draws fail the test
    // too.
    std::vector<std::int64_t> draws{20'000'000, 20'000'000, 20'000'000, 30'000'000};
    std::size_t next = 0;
    DroppedVideos dropped([&] { return draws.at(next++); });
    EXPECT_EQ(dropped.registerVideo(movieAt("/a.mp4")), 20'000'000);
    EXPECT_EQ(dropped.registerVideo(movieAt("/b.mp4")), 30'000'000);
    EXPECT_EQ(dropped.movie(30'000'000)->file, "/b.mp4");
}

class ServedVideosTest : public testing::Test {
protected:
    std::shared_ptr<DroppedVideos> dropped = std::make_shared<DroppedVideos>();
    std::shared_ptr<VideoStreams> streams = std::make_shared<VideoStreams>();
    // Must stay below the two pointers, which its initialiser reads. The empty list gives the
    // movies no library paths.
    ServedVideos videos{twelveMovies(), {}, base, dropped, streams};
};

TEST_F(ServedVideosTest, IdentifiersCountFromOneThenNameDroppedVideos) {
    const auto droppedID = dropped->registerVideo(movieAt("/elsewhere/Dropped.mkv"));
    EXPECT_EQ(videos.movie(1)->file, "/library/Film 1.mp4");
    EXPECT_EQ(videos.movie(12)->file, "/library/Film 12.mp4");
    EXPECT_EQ(videos.movie(13), std::nullopt);
    EXPECT_EQ(videos.movie(droppedID)->file, "/elsewhere/Dropped.mkv");
    EXPECT_EQ(videos.movie(0), std::nullopt);
    EXPECT_EQ(videos.movie(-1), std::nullopt);

    EXPECT_EQ(videos.movie(requestWithID("12"))->first, 12);
    EXPECT_EQ(videos.movie(requestWithID("+3"))->second.file, "/library/Film 3.mp4");
    EXPECT_EQ(videos.movie(requestWithID(std::to_string(droppedID)))->first, droppedID);
    // A plus sign is accepted above, but a second sign, trailing characters or a number beyond 64
    // bits must give no video rather than a wrong one or an exception.
    for (const char* id : {"13", "0", "-1", "abc", "", "+-3", "3x", "99999999999999999999"})
        EXPECT_EQ(videos.movie(requestWithID(id)), std::nullopt) << id;
    EXPECT_EQ(videos.movie(HttpRequest::make("GET", "/video/1")), std::nullopt);  // no "id" parameter
}

// Recognition needs the exact base address and the exact spelling the server itself writes. That
// is stricter than the request lookup: "+7" and "07" are refused here. Only the form is judged, so
// 99999 is returned although just twelve videos exist.
TEST_F(ServedVideosTest, OnlyThisServersOwnVideoURLsAreRecognised) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {base + "/video/7", 7},
        {base + "/cast/7/file", 7},
        {base + "/cast/7/index.m3u8", 7},
        {base + "/video/99999", 99999},  // recognised, though nothing is served under it
        {base + "/video/07", std::nullopt},
        {base + "/video/+7", std::nullopt},
        {base + "/video/0", std::nullopt},
        {base + "/video/-7", std::nullopt},
        {base + "/video/7?t=1", std::nullopt},
        {base + "/video/7/", std::nullopt},
        {base + "/cast/7/subtitles.vtt", std::nullopt},
        {base + "/cast/07/file", std::nullopt},
        {base + "/cast/7", std::nullopt},
        {base + "/photo/7", std::nullopt},
        {"http://192.168.1.20:8201/video/7", std::nullopt},
        {"http://192.168.1.21:8200/video/7", std::nullopt},
        {base + "/video/99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, identifier] : cases)
        EXPECT_EQ(videos.servedVideoID(url), identifier) << url;
    EXPECT_EQ(videos.servedVideoID(std::nullopt), std::nullopt);

    const auto droppedID = dropped->registerVideo(movieAt("/elsewhere/Dropped.mkv"));
    EXPECT_EQ(videos.fileURL(base + "/video/2"), "/library/Film 2.mp4");
    EXPECT_EQ(videos.fileURL(base + "/cast/" + std::to_string(droppedID) + "/file"), "/elsewhere/Dropped.mkv");
    // The URL is recognised as number 13, but the catalogue ends at 12 and no dropped video has
    // that number, so there is no file.
    EXPECT_EQ(videos.fileURL(base + "/video/13"), std::nullopt);
    EXPECT_EQ(videos.fileURL(std::nullopt), std::nullopt);
}

// Looser than servedVideoID: only the host must match, so another port or none will do, and signs,
// doubled slashes and a trailing slash pass. The scheme must still be lower-case http and the
// number a number.
TEST(ServedVideosURLTest, VideoURLsOfAnAddress) {
    const std::string address = "192.168.1.20";
    for (const char* url : {"http://192.168.1.20:8200/video/7", "http://192.168.1.20:9999/cast/7/index.m3u8",
                            "http://192.168.1.20/cast/7/file", "http://192.168.1.20:8200/video/-7",
                            "http://192.168.1.20:8200//video//+7/"})
        EXPECT_TRUE(ServedVideos::isVideoURL(url, address)) << url;
    for (const char* url :
         {"https://192.168.1.20:8200/video/7", "http://192.168.1.21:8200/video/7", "http://192.168.1.20:8200/video/abc",
          "http://192.168.1.20:8200/photo/7", "http://192.168.1.20:8200/cast/7/subtitles.vtt",
          "http://192.168.1.20:8200/video/7/x", "HTTP://192.168.1.20:8200/video/7", "/video/7", "not a url", ""})
        EXPECT_FALSE(ServedVideos::isVideoURL(url, address)) << url;
    EXPECT_FALSE(ServedVideos::isVideoURL(std::nullopt, address));
}

TEST_F(ServedVideosTest, TheVideoAClientStreamsNow) {
    // A fixed time passed to every call replaces the clock, so the seconds after closing can be
    // tested without waiting.
    const VideoStreams::Time start{std::chrono::seconds(1'000'000)};
    streams->open("192.168.1.30", 4, start);
    EXPECT_EQ(videos.streamedVideo("192.168.1.30", start), "/library/Film 4.mp4");
    streams->close("192.168.1.30", 4, start);
    // A closed stream still counts for a while, so a client between two requests is not taken for
    // idle. Here it lasts at 9 seconds and is over at 11.
    EXPECT_EQ(videos.streamedVideo("192.168.1.30", start + std::chrono::seconds(9)), "/library/Film 4.mp4");
    EXPECT_EQ(videos.streamedVideo("192.168.1.30", start + std::chrono::seconds(11)), std::nullopt);
    EXPECT_EQ(videos.streamedVideo("192.168.1.31", start), std::nullopt);
    EXPECT_EQ(videos.streamedVideo(std::nullopt, start), std::nullopt);
    // At this time video 4 would still count as just closed. The newer stream wins all the same,
    // and its unknown number gives no file instead of falling back to video 4.
    streams->open("192.168.1.30", 404, start);  // neither a catalogue nor a dropped video
    EXPECT_EQ(videos.streamedVideo("192.168.1.30", start), std::nullopt);
}

TEST(ServedVideosItemsTest, CatalogueAsItems) {
    // Two library paths for three movies: the third has none and falls back to its file name.
    // Titles lose only the last extension, so "Film.2010.mp4" becomes "Film.2010", and "Disc"
    // stays whole.
    const ServedVideos videos({movieAt("/m/Shows/Episode 1.mkv"), movieAt("/m/Disc"), movieAt("/m/Film.2010.mp4")},
                              {"Movies/Shows/Episode 1.mkv", "Movies/Disc"}, base, nullptr, nullptr);
    EXPECT_EQ(videos.items(), (std::vector<MediaItem>{{1, "Episode 1", "Movies/Shows/Episode 1.mkv"},
                                                      {2, "Disc", "Movies/Disc"},
                                                      {3, "Film.2010", "Film.2010.mp4"}}));
}

}  // namespace
