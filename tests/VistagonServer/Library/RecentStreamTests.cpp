/*
 * Checks a single remembered stream: the title made from its link, its construction and its JSON
 * form. defaultTitle passes over the path components that isNoiseComponent rejects, and the
 * constructor uses it when no title is given. Reading from JSON is stricter than constructing,
 * since there a missing title is an error.
 */
#include "VistagonServer/Library/RecentStream.h"

#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"

namespace vistagon {
namespace {

TEST(RecentStream, defaultTitles) {
    // The path is read from its end, and the first component that is not noise gives the title. In
    // the second link "master" and the token are passed over, which leaves "tv2". When nothing is
    // left the host serves, and without a host the whole link. One extension is dropped, so
    // "show.v2.m3u8" gives "show.v2", and underscores become spaces. Percent codes are decoded
    // before the path is split: "a%2Fb" counts as two components and gives "b".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://example.com/hls/news_channel/index.m3u8", "news channel"},
        {"https://cdn.example.com/tv2/aB3dE5fG7hJ9/master.m3u8", "tv2"},
        {"https://cdn.example.com/live/1080p/playlist.m3u8", "cdn.example.com"},
        {"file:///live/1080p/playlist.m3u8", "file:///live/1080p/playlist.m3u8"},
        {"https://example.com/channels/Arte_HD/", "Arte HD"},
        {"https://example.com/Documentaries/nature.m3u8?token=abc#part", "nature"},
        {"https://example.com/Caf%C3%A9_Lumi%C3%A8re/index.m3u8", "Café Lumière"},
        {"https://example.com/a%2Fb/index.m3u8", "b"},
        {"https://example.com//sports//hls//", "sports"},
        {"https://example.com/auth=xyz/main.m3u8", "example.com"},
        {"https://example.com/archive/show.v2.m3u8", "show.v2"},
        {"https://example.com/", "example.com"},
        {"https://[::1]:8080/index.m3u8", "::1"},
        {"https://example.com/%FF%FE/index.m3u8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"not a link", "not a link"},
    };
    for (const auto& [link, title] : cases)
        EXPECT_EQ(RecentStream::defaultTitle(link), title) << link;
}

TEST(RecentStream, noiseComponents) {
    // Digits count as noise alone or with a "p", but "p" needs digits before it. An equals sign is
    // enough by itself. A token must be long, consist of ASCII letters and digits, and mix lower
    // case, upper case and digits: "abcdef1234" has no upper case, and "aB3d-E5fG7hJ9" has a
    // hyphen.
    const std::vector<std::pair<std::string, bool>> cases{
        {"index", true},
        {"MASTER", true},
        {"prog_index", true},
        {"hls", true},
        {"4K", true},
        {"720", true},
        {"2160p", true},
        {"1080i", false},
        {"p", false},
        {"a=b", true},
        {"session=abcdefghijklmnopqrstuvwxyz", true},
        {"aB3dE5fG7hJ9", true},
        {"abcdefghij", false},
        {"ABCDEF1234", false},
        {"abcdef1234", false},
        {"aB3dE5fG7", false},  // nine characters
        {"aB3d-E5fG7hJ9", false},
        {"aB3d_E5fG7hJ9", false},
        {"news", false},
        {"Ärger12345X", false},
    };
    for (const auto& [component, noise] : cases)
        EXPECT_EQ(RecentStream::isNoiseComponent(component), noise) << component;
}

TEST(RecentStream, anAbsentTitleIsTheDefaultOneAndAGivenOneIsKept) {
    const RecentStream::Date played(std::chrono::seconds(1'700'000'000));
    const auto link = "https://example.com/hls/news_channel/index.m3u8";
    EXPECT_EQ(RecentStream(link, std::nullopt, played).title, "news channel");
    // An empty title is a given title; nullopt alone asks for the default.
    EXPECT_EQ(RecentStream(link, "", played).title, "");
    EXPECT_EQ(RecentStream(link, "News", played).title, "News");
}

TEST(RecentStream, storedFormat) {
    // 2024-01-01 00:00:00.5 UTC is 725,760,000.5 seconds after 2001-01-01.
    const RecentStream::Date played(std::chrono::milliseconds(1'704'067'200'500));
    const RecentStream stream("https://example.com/hls/a.m3u8", "A", played);
    // Keys come out in alphabetical order, slashes are escaped, and the half second survives as a
    // fraction.
    EXPECT_EQ(JsonCoding::encode(nlohmann::json(stream), {.escapeSlashes = true}),
              R"({"link":"https:\/\/example.com\/hls\/a.m3u8","played":725760000.5,"title":"A"})");

    RecentStream decoded;
    // Neither the order of the keys nor an unknown key such as "x" matters when reading.
    from_json(
        JsonCoding::decode(R"({"title":"A","played":725760000.5,"link":"https:\/\/example.com\/hls\/a.m3u8","x":1})"),
        decoded);
    EXPECT_EQ(decoded, stream);
}

TEST(RecentStream, undecodableEntries) {
    // Each text is valid JSON, so the error is about the entry and not the syntax.
    for (const auto* json : {
             R"({"link":"https://example.com/a.m3u8","played":1})",                // no title
             R"({"link":"https://example.com/a.m3u8","title":"A"})",               // no time
             R"({"title":"A","played":1})",                                        // no link
             R"({"link":"https://example.com/a.m3u8","title":7,"played":1})",      // title not a string
             R"({"link":"https://example.com/a.m3u8","title":"A","played":"1"})",  // time not a number
             R"({"link":"","title":"A","played":1})",                              // empty link
             R"({"link":"https://exa mple.com/","title":"A","played":1})",         // not an address
             R"({"link":"https://example.com/","title":"A","played":1e300})",      // time out of range
             R"(["https://example.com/a.m3u8","A",1])",
         }) {
        RecentStream entry;
        EXPECT_THROW(from_json(JsonCoding::decode(json), entry), JsonCoding::DecodingError) << json;
    }
}

}  // namespace
}  // namespace vistagon
