/*
 * Checks how Browse requests are parsed and answered, how DIDL-Lite items are written, and how the
 * two control services respond. Catalogue writes small files to a temporary folder and builds a
 * context from them; the request helpers produce either parsed values or SOAP text. Some tests
 * call browse directly, others go through the coroutine or a loopback HTTP server, and for large
 * pages the direct answer is the expected value for those routes. resultOf takes an answer apart
 * again. Expected ids follow from the order of the path list, so reordering catalogPaths changes
 * them in many tests.
 */
#include "VistagonServer/Server/ContentDirectory.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/ThreadPool.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/DidlLite.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A catalogue of six videos: one at the top (a name with markup and a control character), three in "Shows" beside
// two season folders of one episode each, so "Shows" has five children.
const std::vector<std::string> catalogPaths{"Tom & Jerry\x01.mkv", "Shows/A.mkv",           "Shows/B.mkv",
                                            "Shows/C.mkv",         "Shows/Season 1/E1.mkv", "Shows/Season 2/E1.mkv"};

// Holds everything a ContentDirectoryContext needs, built in declaration order: the folder and the
// paths come first because videos() uses both while context_ is being initialised. The context's
// callback captures this, so the object must stay where it was built; the mutex member already
// rules out copying and moving. Videos are numbered from 1 in path order, which makes
// "Shows/A.mkv" video 2, while folders have ids of their own: "Shows" is f1 and its seasons are f2
// and f3.
class Catalogue {
public:
    explicit Catalogue(std::vector<std::string> paths = catalogPaths)
        : paths_(std::move(paths)), choices_(folder_ / "TrackChoices.json"),
          trackServing_(choices_), context_{videos(), std::make_shared<const LibraryTree>(paths_, "Vistagon"),
                                            trackServing_, std::make_shared<ThreadPool>(2),
                                            [this](const std::optional<std::string>& host) {
                                                // The callback may run on another thread than the
                                                // test, so recording and reading hosts both take the
                                                // lock. It uses lock_ and hosts_, which are declared
                                                // after context_ and do not exist yet when the
                                                // lambda is made; that works because it is called by
                                                // later browses and not during construction.
                                                const std::lock_guard guard(lock_);
                                                hosts_.push_back(host);
                                                return TelevisionCapabilities{};
                                            }} {}

    const ContentDirectoryContext& context() const { return context_; }
    const fs::path& folder() const { return folder_.path(); }
    // Returns a copy taken under the lock, so the caller can look through it while further
    // requests add hosts.
    std::vector<std::optional<std::string>> hosts() const {
        const std::lock_guard guard(lock_);
        return hosts_;
    }

private:
    // Creates a real file for each path and a Movie at the same position, so the movies and paths_
    // stay parallel. The 5 is the length in bytes of the text written to the file.
    ServedVideos videos() const {
        std::vector<Movie> movies;
        for (const auto& path : paths_) {
            test::writeFile(folder_ / path, "video");
            movies.push_back(Movie{folder_ / path, std::nullopt, "video/x-matroska", 5});
        }
        return ServedVideos(std::move(movies), paths_, "http://127.0.0.1:8200", nullptr, nullptr);
    }

    test::TemporaryFolder folder_;
    std::vector<std::string> paths_;
    TrackChoices choices_;
    TrackServing trackServing_;
    ContentDirectoryContext context_;
    // Mutable so that hosts(), a const method, can lock it.
    mutable std::mutex lock_;
    std::vector<std::optional<std::string>> hosts_;
};

// Throws std::bad_variant_access when the body is not held as a string, which fails the calling
// test.
std::string bodyOf(const HttpResponse& response) { return std::get<std::string>(response.body); }

// Undoes one layer of XML escaping. The ampersand goes last: if it went first, "&amp;lt;" would
// turn into "&lt;" and then into "<", losing two layers in one call.
std::string unescaped(std::string text) {
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        // The search resumes one past the replaced character, so an ampersand just produced is not
        // read again: "&amp;amp;" becomes "&amp;" and stays that way.
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string_view(entity).size(), character);
    }
    return text;
}

// What a Browse answer says: the DIDL-Lite document, the ids of its entries and the two counts.
struct BrowseResult {
    // Holds the text after one unescaping, ready to be searched as XML; titles in it still carry
    // their own escaping.
    std::string didl;
    std::vector<std::string> ids;
    // Kept as text, like the total, so that an absent element shows up as "(missing)" in a failed
    // comparison.
    std::string returned;
    std::string total;
};

// Returns what lies between the first start and the next end after it. When end is not found, to
// is npos and substr clamps the huge length, so the rest of the text comes back.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
    const auto from = text.find(start);
    if (from == std::string::npos)
        return "(missing)";
    const auto to = text.find(end, from + start.size());
    return text.substr(from + start.size(), to - from - start.size());
}

// A SOAP fault has none of the three elements, so for one this gives "(missing)" in each text
// field and no ids, rather than throwing.
BrowseResult resultOf(const HttpResponse& response) {
    const auto body = bodyOf(response);
    BrowseResult result{unescaped(between(body, "<Result>", "</Result>")),
                        {},
                        between(body, "<NumberReturned>", "</NumberReturned>"),
                        between(body, "<TotalMatches>", "</TotalMatches>")};
    // Relies on id being the first attribute of an entry, which keeps parentID from being taken
    // for it. The ids are collected in document order, so tests can compare the order of a page
    // too.
    static const std::regex entry("<(?:container|item) id=\"([^\"]*)\"");
    // The iterators point into result.didl, so the search runs over the stored string and not over
    // a temporary.
    for (std::sregex_iterator match(result.didl.begin(), result.didl.end(), entry), end; match != end; ++match)
        result.ids.push_back((*match)[1]);
    return result;
}

BrowseRequest children(std::string id, std::int64_t start, std::int64_t count) {
    return {std::move(id), BrowseRequest::Flag::directChildren, start, count};
}
// The 5 and 9 are a start and a count that would skip past a single object. The tests still expect
// one entry back, which shows that metadata requests ignore both.
BrowseRequest metadata(std::string id) { return {std::move(id), BrowseRequest::Flag::metadata, 5, 9}; }

// Takes the numbers as text and inserts the arguments unescaped, so that tests can send malformed
// numbers and entity references. The XML declaration at the front is 38 characters long, and one
// test relies on that length to cut it off.
std::string browseBody(std::string_view id, std::string_view flag, std::string_view start, std::string_view count) {
    return R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
           R"(<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>)"
           + std::string(id) + "</ObjectID><BrowseFlag>" + std::string(flag) + "</BrowseFlag><Filter>*</Filter>"
           + "<StartingIndex>" + std::string(start) + "</StartingIndex><RequestedCount>" + std::string(count)
           + "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
}

TEST(BrowseRequestParse, ReadsTheFourArgumentsStrictly) {
    // A sign and leading zeros are accepted and the digits are read as decimal: "+2" gives 2, "-0"
    // gives 0 and "007" gives 7.
    EXPECT_EQ(std::get<BrowseRequest>(BrowseRequest::parse(browseBody("f1", "BrowseDirectChildren", "+2", "0"))),
              children("f1", 2, 0));
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(std::get<BrowseRequest>(BrowseRequest::parse(browseBody("0", "BrowseMetadata", "-0", "007"))),
              (BrowseRequest{"0", BrowseRequest::Flag::metadata, 0, 7}));
    // Character references are resolved before the id is stored: 49 is the code of the digit 1, so
    // the id reads as "f1".
    EXPECT_EQ(std::get<BrowseRequest>(BrowseRequest::parse(browseBody("f&#49;", "BrowseMetadata", "0", "0"))).objectID,
              "f1");

    // Numbers are refused for surrounding spaces, a negative value, no digits, two signs, a
    // hexadecimal prefix, or a value beyond 64 bits: twenty nines exceed 9223372036854775807.
    // Flags must match in letter case. The remaining bodies have an undefined entity, no
    // RequestedCount, a document type whose entity would otherwise complete a valid request, no
    // text at all, or a tag that is cut off.
    const std::string invalid[] = {
        browseBody("0", "BrowseMetadata", " 1", "0"),
        browseBody("0", "BrowseMetadata", "1 ", "0"),
        browseBody("0", "BrowseMetadata", "-1", "0"),
        browseBody("0", "BrowseMetadata", "abc", "0"),
        browseBody("0", "BrowseMetadata", "", "0"),
        browseBody("0", "BrowseMetadata", "+-1", "0"),
        browseBody("0", "BrowseMetadata", "0x10", "0"),
        browseBody("0", "BrowseMetadata", "0", "99999999999999999999"),
        browseBody("0", "BrowseAll", "0", "0"),
        browseBody("0", "browsemetadata", "0", "0"),
        browseBody("&xxe;", "BrowseMetadata", "0", "0"),
        R"(<Browse><ObjectID>0</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><StartingIndex>0</StartingIndex>)"
        "</Browse>",
        R"(<!DOCTYPE Browse [<!ENTITY id "0">]><Browse><ObjectID>&id;</ObjectID><BrowseFlag>BrowseMetadata)"
        "</BrowseFlag><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount></Browse>",
        "",
        "<Browse",
    };
    // std::get throws when parse accepts a body, so wrongly accepted input fails the test as well
    // as a wrong code does.
    for (const auto& body : invalid)
        EXPECT_EQ(std::get<UPnPError>(BrowseRequest::parse(body)).code, 402) << body;
}

TEST(ContentDirectoryBrowse, MetadataOfTheRootAFolderAndAVideo) {
    const Catalogue catalogue;
    const auto root = browse(catalogue.context(), metadata("0"), "10.0.0.7");
    EXPECT_EQ(root.status, 200U);
    // The whole envelope is compared, so attribute order and the lack of line breaks count.
    // childCount is 2 because the top holds the folder "Shows" and one video. The DIDL-Lite text
    // is escaped because Result carries it as a string, not as child elements.
    EXPECT_EQ(
        bodyOf(root),
        R"(<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
        R"(<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>)"
        "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
        "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
        "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; "
        "xmlns:sec=&quot;http://www.sec.co.kr/&quot;&gt;"
        "&lt;container id=&quot;0&quot; parentID=&quot;-1&quot; restricted=&quot;1&quot; childCount=&quot;2&quot;&gt;"
        "&lt;dc:title&gt;Vistagon&lt;/dc:title&gt;&lt;upnp:class&gt;object.container.storageFolder"
        "&lt;/upnp:class&gt;&lt;/container&gt;&lt;/DIDL-Lite&gt;</Result><NumberReturned>1</NumberReturned>"
        "<TotalMatches>1</TotalMatches><UpdateID>0</UpdateID></u:BrowseResponse></s:Body></s:Envelope>");
    // One browse looks up the television's capabilities exactly once, with the host it was given.
    EXPECT_EQ(catalogue.hosts(), (std::vector<std::optional<std::string>>{"10.0.0.7"}));

    const auto shows = resultOf(browse(catalogue.context(), metadata("f1"), std::nullopt));
    EXPECT_EQ(shows.ids, std::vector<std::string>{"f1"});
    EXPECT_NE(shows.didl.find(R"(<container id="f1" parentID="0" restricted="1" childCount="5"><dc:title>Shows<)"),
              std::string::npos)
        << shows.didl;

    // The id is read as a number, so "+3" finds video 3, and the answer carries the plain form
    // "3". The title is the file name without its extension.
    const auto video = resultOf(browse(catalogue.context(), metadata("+3"), std::nullopt));
    EXPECT_EQ(video.ids, std::vector<std::string>{"3"});
    EXPECT_NE(video.didl.find(R"(<item id="3" parentID="f1" restricted="1"><dc:title>B</dc:title>)"), std::string::npos)
        << video.didl;
    EXPECT_NE(video.didl.find(">http://127.0.0.1:8200/video/3</res>"), std::string::npos) << video.didl;
    EXPECT_EQ(video.returned + "/" + video.total, "1/1");
}

TEST(ContentDirectoryBrowse, PagesTheChildrenOfAFolder) {
    const Catalogue catalogue;
    struct Case {
        std::int64_t start;
        std::int64_t count;
        std::vector<std::string> ids;
    };
    // Folders come before videos, so index 2 is the first video. A count of 0 asks for all that
    // remains. {2, 2} stops after videos 2 and 3, {4, 10} is cut to the one entry left, and a
    // start at or beyond 5 gives an empty page instead of a fault.
    const Case cases[] = {
        {0, 0, {"f2", "f3", "2", "3", "4"}},
        {2, 3, {"2", "3", "4"}},
        {2, 0, {"2", "3", "4"}},
        {2, 2, {"2", "3"}},
        {4, 10, {"4"}},
        {5, 0, {}},
        {7, 1, {}},
    };
    for (const auto& [start, count, ids] : cases) {
        const auto page = resultOf(browse(catalogue.context(), children("f1", start, count), std::nullopt));
        EXPECT_EQ(page.ids, ids) << start << " " << count;
        EXPECT_EQ(page.returned, std::to_string(ids.size())) << start << " " << count;
        // The total counts the children of the folder, not those on the page, so it stays 5 even
        // when the page is empty.
        EXPECT_EQ(page.total, "5") << start << " " << count;
    }
    // The top-level video is first in the path list, yet the folder is listed ahead of it.
    const auto top = resultOf(browse(catalogue.context(), children("0", 0, 0), std::nullopt));
    EXPECT_EQ(top.ids, (std::vector<std::string>{"f1", "1"}));
    // f3 is "Season 2", whose episode is the sixth path and so has id 6.
    const auto season = resultOf(browse(catalogue.context(), children("f3", 0, 0), std::nullopt));
    EXPECT_NE(season.didl.find(R"(<item id="6" parentID="f3" restricted="1">)"), std::string::npos) << season.didl;
}

TEST(ContentDirectoryBrowse, UnknownObjectsAndVideosAsContainersAreFaults) {
    const Catalogue catalogue;
    // 710 answers a request for the children of an object that exists but is a video; 701 answers
    // an id that names nothing. With six videos, 7 is the first unused number. "0x1" is not read
    // as hexadecimal, and "-1" appears as the root's parentID without being an object itself.
    const std::pair<BrowseRequest, int> cases[] = {
        {children("2", 0, 0), 710}, {children("f999", 0, 0), 701}, {children("7", 0, 0), 701},
        {metadata("7"), 701},       {metadata("0x1"), 701},        {metadata(""), 701},
        {metadata("f999"), 701},    {children("-1", 0, 0), 701},
    };
    for (const auto& [request, code] : cases) {
        const auto response = browse(catalogue.context(), request, std::nullopt);
        EXPECT_EQ(response.status, 500U) << request.objectID;
        EXPECT_NE(bodyOf(response).find("<errorCode>" + std::to_string(code) + "</errorCode>"), std::string::npos)
            << request.objectID;
    }
}

TEST(ContentDirectoryBrowse, TitlesAreEscapedInTheDocumentAndAgainInTheResult) {
    const Catalogue catalogue;
    const auto response = bodyOf(browse(catalogue.context(), metadata("1"), std::nullopt));
    // The ampersand is escaped once for the DIDL-Lite text and once more when that text is placed
    // in Result. With one escape only, a client would find a bare ampersand when it parses the
    // inner document. The control character is dropped, since XML 1.0 has no way to write it.
    EXPECT_NE(response.find("&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"), std::string::npos) << response;
    EXPECT_EQ(response.find('\x01'), std::string::npos);
}

TEST(DidlLite, ItemAnnouncesThePlanAndItsCaptions) {
    ServingPlan plan;
    // The resource is described from the plan: its type and size appear in the item, not the
    // movie's own video/x-matroska and 42. 3599.25 seconds are 59 minutes, 59 seconds and 250
    // milliseconds, hence "0:59:59.250".
    plan.served = {"video/mpeg", 123456, "DLNA.ORG_OP=10;DLNA.ORG_CI=1", 3599.25};
    plan.hasSubtitles = true;
    plan.subtitleQuery = "?delay=1500&x";
    // Only the last extension is removed, so the title keeps the dot in "Heat.1995".
    const Movie movie{"/films/Heat.1995.mkv", std::nullopt, "video/x-matroska", 42};
    EXPECT_EQ(
        didlItem(12, movie, plan, "http://10.0.0.2:8200", "f4"),
        R"(<item id="12" parentID="f4" restricted="1"><dc:title>Heat.1995</dc:title>)"
        "<upnp:class>object.item.videoItem</upnp:class>"
        R"(<res protocolInfo="http-get:*:video/mpeg:DLNA.ORG_OP=10;DLNA.ORG_CI=1" size="123456" )"
        R"(duration="0:59:59.250">http://10.0.0.2:8200/video/12</res>)"
        R"(<sec:CaptionInfoEx sec:type="srt">http://10.0.0.2:8200/subtitle/12?delay=1500&amp;x</sec:CaptionInfoEx>)"
        "</item>");

    // Without a duration the attribute is left out instead of being written as zero. subtitleQuery
    // is still set here, so the absent caption element shows that hasSubtitles decides.
    plan.served.duration.reset();
    plan.hasSubtitles = false;
    const Movie disc{"/films/Alien.iso", std::nullopt, "video/mpeg", 42};
    EXPECT_EQ(didlItem(1, disc, plan, "http://h", "0"),
              R"(<item id="1" parentID="0" restricted="1"><dc:title>Alien</dc:title>)"
              "<upnp:class>object.item.videoItem</upnp:class>"
              R"(<res protocolInfo="http-get:*:video/mpeg:DLNA.ORG_OP=10;DLNA.ORG_CI=1" size="123456">)"
              "http://h/video/1</res></item>");
}

TEST(ConnectionManager, AnswersItsThreeActions) {
    // The body is not well-formed XML, so a normal answer shows that the action is taken from the
    // SOAPAction header and the body is not parsed.
    const auto request = [](std::string_view action) {
        HttpHeaders headers;
        headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:ConnectionManager:1#" + std::string(action) + "\"");
        return connectionManager(HttpRequest::make("POST", "/connection/control", headers, "<not-read"));
    };
    const auto protocols = request("GetProtocolInfo");
    EXPECT_EQ(protocols.status, 200U);
    // The list is matched as one run of text, order and repeated entries included, so a change to
    // the announced types has to be made here too.
    EXPECT_NE(bodyOf(protocols).find(
                  R"(<u:GetProtocolInfoResponse xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1">)"
                  "<Source>http-get:*:video/mp4:*,http-get:*:video/mp4:*,http-get:*:video/mpeg:*,"
                  "http-get:*:video/mpeg:*,http-get:*:video/quicktime:*,http-get:*:video/x-matroska:*,"
                  "http-get:*:video/x-msvideo:*</Source><Sink/></u:GetProtocolInfoResponse>"),
              std::string::npos)
        << bodyOf(protocols);
    EXPECT_NE(bodyOf(request("GetCurrentConnectionIDs")).find("<ConnectionIDs>0</ConnectionIDs>"), std::string::npos);
    EXPECT_NE(bodyOf(request("GetCurrentConnectionInfo"))
                  .find("<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo/><PeerConnectionManager/>"
                        "<PeerConnectionID>-1</PeerConnectionID><Direction>Output</Direction><Status>OK</Status>"),
              std::string::npos);
    // Browse belongs to the other service, so it is refused here just like an empty or unsupported
    // name.
    for (const auto* action : {"Browse", "", "PrepareForConnection"}) {
        const auto fault = request(action);
        EXPECT_EQ(fault.status, 500U) << action;
        EXPECT_NE(bodyOf(fault).find("<errorCode>401</errorCode><errorDescription>Invalid Action"), std::string::npos);
    }
}

// The two control routes over HTTP, as a TV reaches them.
TEST(ContentDirectoryControl, LargePagesAnswerTheSameBytesAsOnePieceDoes) {
    // Enough videos in one folder for the page to be written in slices on several workers.
    std::vector<std::string> paths{"Many/Inner/Deep.mkv", "Many/Other/Deep.mkv"};
    // Every seventh name holds markup characters, 42 of the 300, so escaping is needed throughout
    // the page. With the two subfolders and the file added below, the folder has 2 + 300 + 1 = 303
    // children.
    for (int index = 1; index <= 300; ++index)
        paths.push_back("Many/Clip " + std::to_string(index) + (index % 7 == 0 ? " <&'\">" : "") + ".mkv");
    // The bytes FF and FE cannot occur in UTF-8, so this name checks that both routes treat
    // undecodable text alike.
    paths.push_back("Many/Bad \xFF\xFE name.mkv");
    // And a page of folders only.
    for (int index = 1; index <= 70; ++index)
        paths.push_back("Folders/F" + std::to_string(index) + "/Inside.mkv");
    const Catalogue catalogue(paths);
    // The caption files are written after the catalogue is built but before the first browse, and
    // the last check of the test needs at least one of them to be found. One shares the video's
    // plain name, the other adds a language suffix.
    test::writeFile(catalogue.folder() / "Many/Clip 10.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    test::writeFile(catalogue.folder() / "Many/Clip 200.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    const auto top = resultOf(browse(catalogue.context(), children("0", 0, 0), std::nullopt)).ids;
    ASSERT_EQ(top.size(), 2U);
    // "Folders" is listed first although its paths were added last. If the two were swapped, the
    // count of 303 at the end would not match.
    const auto& folders = top[0];
    const auto& many = top[1];

    auto router = std::make_shared<HttpRouter>();
    // This shared pointer has an empty owner, so it neither keeps the context alive nor deletes
    // it. The catalogue must outlive the server, which holds because it is declared earlier and
    // locals are destroyed in reverse order.
    registerMediaServerRoutes(*router, controlHandlers(std::shared_ptr<const ContentDirectoryContext>(
                                           std::shared_ptr<void>(), &catalogue.context())));
    const test::LoopbackHttpServer server(router);
    HttpHeaders headers;
    headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    // Offsets count the two subfolders first: {many, 0, 64} is 2 folders and 62 videos, {many,
    // 250, 0} is the last 53 entries and {many, 302, 0} the very last one. The final case lists 70
    // folders.
    const std::tuple<std::string, std::int64_t, std::int64_t> pages[] = {
        {many, 0, 0}, {many, 0, 64}, {many, 1, 0}, {many, 5, 200}, {many, 250, 0}, {many, 302, 0}, {folders, 0, 0}};
    for (const auto& [folder, start, count] : pages) {
        const auto answer = test::sendHttp(HttpClientRequest::post(
            server.url("/content/control"), headers,
            browseBody(folder, "BrowseDirectChildren", std::to_string(start), std::to_string(count))));
        // The direct call is given the loopback address so that both answers are built for the
        // same host.
        const auto expected = bodyOf(browse(catalogue.context(), children(folder, start, count), "127.0.0.1"));
        EXPECT_EQ(answer.status, 200) << folder << " " << start << " " << count;
        EXPECT_EQ(answer.body, expected) << folder << " " << start << " " << count;
    }
    const auto whole = resultOf(browse(catalogue.context(), children(many, 0, 0), std::nullopt));
    EXPECT_EQ(whole.returned, "303");
    EXPECT_NE(whole.didl.find("/subtitle/"), std::string::npos);
}

TEST(ContentDirectoryControl, ALargePageCancelledAnywhereEndsWithNothingLeftRunning) {
    std::vector<std::string> paths;
    for (int index = 1; index <= 200; ++index)
        paths.push_back("Many/Clip " + std::to_string(index) + ".mkv");
    const Catalogue catalogue(paths);
    const auto many = resultOf(browse(catalogue.context(), children("0", 0, 0), std::nullopt)).ids.at(0);
    HttpHeaders headers;
    headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    const auto request =
        HttpRequest::make("POST", "/content/control", headers, browseBody(many, "BrowseDirectChildren", "0", "0"));
    const auto expected = bodyOf(browse(catalogue.context(), children(many, 0, 0), std::nullopt));

    // One of the pool's two workers is held, so the page's second slice waits in the queue behind its first.
    std::promise<void> release;
    // A context of its own drives the held job, so the contexts in the loop can run out of work
    // while that job is still waiting. The future is shared because a plain one cannot be copied,
    // and this keeps the lambda copyable.
    asio::io_context side;
    asio::co_spawn(side, catalogue.context().blocking->run([held = release.get_future().share()] { held.wait(); }),
                   asio::detached);
    // poll lets the coroutine start and hand its job to the pool, then returns. run would wait for
    // the job, which cannot end before release is set.
    side.poll();

    // Cancelled before its first job, while that job runs, while its slices are queued or running, or after.
    int cancelled = 0;
    int answered = 0;
    // Each round lets a different number of handlers run before cancelling, from 0 to 29, so the
    // point of cancellation moves through the request step by step.
    for (int steps = 0; steps < 30; ++steps) {
        asio::io_context io;
        asio::cancellation_signal cancel;
        bool done = false;
        std::exception_ptr failure;
        std::optional<HttpResponse> response;
        // The handler receives the error and the answer together, and the answer has meaning only
        // when the error is null.
        asio::co_spawn(io, contentDirectory(catalogue.context(), request),
                       asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, HttpResponse answer) {
                           done = true;
                           failure = error;
                           response = std::move(answer);
                       }));
        // run_one waits until a handler is ready, so work coming back from the pool counts as a
        // step too. The loop ends early once the request has finished.
        for (int step = 0; step < steps && !done; ++step)
            io.run_one();
        // A coroutine started with co_spawn reacts to terminal cancellation by default and ignores
        // the weaker kinds.
        cancel.emit(asio::cancellation_type::terminal);
        // run returns when this context has no work left. By then the completion handler must have
        // been called, whether the request was cancelled or answered.
        io.run();
        ASSERT_TRUE(done) << steps;
        if (failure) {
            ++cancelled;
            EXPECT_THROW(std::rethrow_exception(failure), boost::system::system_error) << steps;
        } else {
            ++answered;
            EXPECT_EQ(std::get<std::string>(response->body), expected) << steps;
        }
    }
    // Frees the held worker, then waits for its job to finish before the catalogue and its pool
    // are destroyed.
    release.set_value();
    side.run();
    // Both outcomes have to occur, or the loop would prove little. Round 0 cancels before the
    // coroutine has run at all, while late rounds have enough steps to finish. The bounds are
    // loose because the exact split depends on thread timing.
    EXPECT_GE(cancelled, 2);
    EXPECT_GT(answered, 0);
}

TEST(ContentDirectoryControl, AnswersOverHttpWithFaultsForBadRequests) {
    const Catalogue catalogue;
    auto router = std::make_shared<HttpRouter>();
    registerMediaServerRoutes(*router, controlHandlers(std::shared_ptr<const ContentDirectoryContext>(
                                           std::shared_ptr<void>(), &catalogue.context())));
    const test::LoopbackHttpServer server(router);
    const auto post = [&](std::string_view path, std::optional<std::string> action, std::string body) {
        HttpHeaders headers;
        headers.add("Content-Type", "text/xml; charset=\"utf-8\"");
        // Without an action no SOAPAction header is sent at all, which is a different case from
        // sending an empty name.
        if (action)
            headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#" + *action + "\"");
        return test::sendHttp(HttpClientRequest::post(server.url(path), headers, std::move(body)));
    };
    const auto errorCode = [](const HttpClientResponse& response) {
        // Gives "none" for any status but 500, so a request that succeeds against expectation
        // shows up in the comparison.
        return response.status == 500 ? between(response.body, "<errorCode>", "</errorCode>") : "none";
    };

    const auto page = post("/content/control", "Browse", browseBody("f1", "BrowseDirectChildren", "2", "3"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.get("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_NE(page.body.find("<NumberReturned>3</NumberReturned><TotalMatches>5</TotalMatches>"), std::string::npos)
        << page.body;
    // Over HTTP the host for the capabilities lookup comes from the connection or request, not
    // from the test, so this checks that it gets through.
    EXPECT_EQ(catalogue.hosts().back(), "127.0.0.1");

    // This action and the two capability queries take no arguments, so an empty body is enough for
    // them.
    const auto updateID = post("/content/control", "GetSystemUpdateID", "");
    EXPECT_NE(updateID.body.find("<u:GetSystemUpdateIDResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                 "ContentDirectory:1\"><Id>0</Id></u:GetSystemUpdateIDResponse>"),
              std::string::npos)
        << updateID.body;
    EXPECT_NE(post("/content/control", "GetSearchCapabilities", "").body.find("<SearchCaps/>"), std::string::npos);
    EXPECT_NE(post("/content/control", "GetSortCapabilities", "").body.find("<SortCaps/>"), std::string::npos);

    // A valid Browse body does not help when the header is absent or names an unsupported action:
    // the answer is 401. Once the action is accepted, an unreadable body or a bad argument gives
    // 402.
    EXPECT_EQ(errorCode(post("/content/control", std::nullopt, browseBody("0", "BrowseMetadata", "0", "0"))), "401");
    EXPECT_EQ(errorCode(post("/content/control", "Search", browseBody("0", "BrowseMetadata", "0", "0"))), "401");
    EXPECT_EQ(errorCode(post("/content/control", "Browse", "")), "402");
    EXPECT_EQ(errorCode(post("/content/control", "Browse", browseBody("0", "BrowseMetadata", " 1", "0"))), "402");
    EXPECT_EQ(errorCode(post("/content/control", "Browse", browseBody("0", "BrowseAll", "0", "0"))), "402");
    // An XML declaration may stand only at the very start, so substr(38) removes it to make room
    // for the document type. Expanded, the id would be eight times ten letters, 80 in all, and
    // would name no object; the expected 402 instead of 701 shows that the body is refused before
    // any lookup.
    EXPECT_EQ(errorCode(post("/content/control", "Browse",
                             R"(<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
                                 + browseBody("&b;", "BrowseMetadata", "0", "0").substr(38))),
              "402");
    EXPECT_EQ(errorCode(post("/content/control", "Browse", browseBody("f999", "BrowseMetadata", "0", "0"))), "701");
    EXPECT_EQ(errorCode(post("/content/control", "Browse", browseBody("2", "BrowseDirectChildren", "0", "0"))), "710");

    HttpHeaders headers;
    // This header value has no quotation marks, unlike those in the other tests, and is still
    // recognised.
    headers.add("SOAPAction", "urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo");
    const auto protocols = test::sendHttp(HttpClientRequest::post(server.url("/connection/control"), headers, ""));
    EXPECT_EQ(protocols.status, 200);
    EXPECT_NE(protocols.body.find("<Source>http-get:*:video/mp4:*,"), std::string::npos) << protocols.body;
}

}  // namespace
}  // namespace vistagon::server
