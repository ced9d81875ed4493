// The description routes in process and behind the real HTTP server on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpServer.h"
#include "VistagonServer/Conversion/Bitmap.h"
#include "VistagonServer/Server/DescriptionHandlers.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace asio = boost::asio;

// Must equal the id inside the device.xml fixture, because that document is compared as a whole.
constexpr std::string_view uuid = "uuid:3f2a9c4e-7b1d-4e8a-9c0f-5d6e7a8b9c01";

// Reads a fixture from the source tree. Answers are compared with it byte for byte, so even a
// change of white space in a description needs a matching change in the fixture.
std::string expected(const std::string& name) {
    return test::readFile(test::sourceFolder() / "tests/fixtures/descriptions" / name);
}

// Renders once, on the first call, and shares the result with each test and server. Since the
// handlers serve this same list, a test can compare a response body with the stored icon data
// directly.
const std::shared_ptr<const std::vector<DeviceIcon>>& engineIcons() {
    static const auto icons = std::make_shared<const std::vector<DeviceIcon>>(DeviceIcon::render());
    return icons;
}

// No router runs in these tests, so the path parameter is filled in by hand. With no name the
// parameter is absent, which is a different case from an empty name even though both give the path
// "/icon/".
HttpRequest iconRequest(std::optional<std::string> name) {
    auto request = HttpRequest::make("GET", "/icon/" + name.value_or(""));
    if (name)
        request.parameters["name"] = *name;
    return request;
}

TEST(DescriptionHandlers, DeviceDescriptionIsTheDocumentWithTheServersIdAndIcons) {
    const auto response = deviceDescriptionResponse(uuid, *engineIcons());
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(std::get<std::string>(response.body), expected("device.xml"));
}

TEST(DescriptionHandlers, WithoutIconsTheDeviceGoesFromItsIdToTheServices) {
    auto wanted = expected("device.xml");
    // The expected text is the fixture with its icon list cut out. If the list began at 100 and
    // its 11-character end tag at 400, the erase would remove 400 + 11 - 100 = 311 characters. The
    // assertion comes first because erasing from npos would throw.
    const auto start = wanted.find("<iconList>");
    const std::string end = "</iconList>";
    ASSERT_NE(start, std::string::npos);
    wanted.erase(start, wanted.find(end) + end.size() - start);
    const auto text = deviceDescription(uuid, {});
    EXPECT_EQ(text, wanted);
    EXPECT_NE(text.find("</UDN><serviceList>"), std::string::npos);
}

TEST(DescriptionHandlers, AnEditedDeviceIdCannotBreakTheDocument) {
    // Left as they are, "<" and "&" in the id would make the description malformed XML, so they
    // have to arrive as entities.
    const auto text = deviceDescription("uuid:a<b>&c", {});
    EXPECT_NE(text.find("<UDN>uuid:a&lt;b&gt;&amp;c</UDN>"), std::string::npos);
}

TEST(DescriptionHandlers, IconNamesMatchExactlyLetterCaseIncluded) {
    // The refused names each come close to a real one: other letter case in the stem or the
    // extension, a size that is not rendered, or a trailing space. An empty name and an absent
    // parameter are answered with 404 as well.
    const std::vector<std::tuple<std::optional<std::string>, unsigned, std::string>> cases{
        {"icon-48.png", 200, "image/png"},
        {"icon-256.jpg", 200, "image/jpeg"},
        {"icon-120.png", 200, "image/png"},
        {"ICON-48.PNG", 404, ""},
        {"Icon-48.png", 404, ""},
        {"icon-48.PNG", 404, ""},
        {"icon-256.JPG", 404, ""},
        {"icon-64.png", 404, ""},
        {"icon-48.png ", 404, ""},
        {"", 404, ""},
        {std::nullopt, 404, ""},
    };
    for (const auto& [name, status, type] : cases) {
        SCOPED_TRACE(name.value_or("(no parameter)"));
        const auto response = iconResponse(iconRequest(name), *engineIcons());
        EXPECT_EQ(response.status, status);
        const auto& body = std::get<std::string>(response.body);
        if (status == 200) {
            EXPECT_EQ(response.headers.size(), 1u);
            EXPECT_EQ(response.headers.get("Content-Type"), type);
            // Looks the icon up by name so that the body is checked against the bytes of that very
            // icon, not just against its type.
            const auto icon = std::find_if(engineIcons()->begin(), engineIcons()->end(),
                                           [&](const DeviceIcon& each) { return each.name == *name; });
            ASSERT_NE(icon, engineIcons()->end());
            EXPECT_EQ(body, icon->data);
        } else {
            EXPECT_TRUE(response.headers.empty());
            EXPECT_TRUE(body.empty());
        }
    }
    // With no icons rendered, even a name that is normally valid gives 404.
    EXPECT_EQ(iconResponse(iconRequest("icon-48.png"), {}).status, 404u);
}

// Starts a new loopback server for each test, while the rendered icons are shared by all of them.
// The server is held by pointer because it can be built only after the routes have been registered
// in the constructor body.
class DescriptionsOverHttp : public testing::Test {
protected:
    DescriptionsOverHttp() {
        auto router = std::make_shared<HttpRouter>();
        registerMediaServerRoutes(*router, descriptionHandlers(std::string(uuid), engineIcons()));
        server_ = std::make_unique<test::LoopbackHttpServer>(router);
    }

    std::string url(const std::string& path) const { return server_->url(path); }

    HttpClientResponse send(HttpClientRequest request) { return test::sendHttp(std::move(request)); }

    std::unique_ptr<test::LoopbackHttpServer> server_;
};

TEST_F(DescriptionsOverHttp, ServesTheThreeDocuments) {
    for (const std::string name : {"device.xml", "content.xml", "connection.xml"}) {
        SCOPED_TRACE(name);
        const auto response = send(HttpClientRequest::get(url("/" + name)));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(response.body, expected(name));
    }
    // HEAD is answered by the same route as GET: the status is the same, but no document follows.
    const auto head = send(HttpClientRequest::head(url("/device.xml")));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(DescriptionsOverHttp, ServesTheSixIconsAsTheyDecode) {
    ASSERT_EQ(engineIcons()->size(), 6u);
    for (const auto& icon : *engineIcons()) {
        SCOPED_TRACE(icon.name);
        const auto response = send(HttpClientRequest::get(url("/icon/" + icon.name)));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), icon.mime);
        // The decoders refuse data of the other format, so a successful decode also proves that
        // the announced type is the real one.
        const auto image =
            icon.mime == "image/png" ? detail::decodePNG(response.body) : detail::decodeJPEG(response.body);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, icon.size);
        EXPECT_EQ(image->height, icon.size);
    }
    const auto upper = send(HttpClientRequest::get(url("/icon/ICON-48.PNG")));
    EXPECT_EQ(upper.status, 404);
    EXPECT_TRUE(upper.body.empty());
    EXPECT_EQ(send(HttpClientRequest::get(url("/icon/icon-49.png"))).status, 404);
    EXPECT_EQ(send(HttpClientRequest::get(url("/icon/"))).status, 404);
}

TEST_F(DescriptionsOverHttp, EventUrlsHaveNoRoute) {
    EXPECT_EQ(send(HttpClientRequest::get(url("/content/event"))).status, 404);
    // SUBSCRIBE is sent through curl with the headers of a UPnP event subscription. The 404 shows
    // that a complete subscription request finds no route either, not just a plain GET.
    EXPECT_EQ(test::curlStatus("-X SUBSCRIBE -H 'NT: upnp:event' -H 'CALLBACK: <http://127.0.0.1:1/>' "
                               + url("/content/event")),
              "404");
    EXPECT_EQ(test::curlStatus("-X SUBSCRIBE " + url("/connection/event")), "404");
}

}  // namespace
}  // namespace vistagon::server
