/*
 * Tests how a television's UPnP description is turned into televisions, how it is downloaded, and
 * how a lookup joins the two. Small builders nest services, devices and a root element into XML,
 * so a case spells out just the part it is about. The parsing tests resolve their URLs against one
 * fixed base address, which also sets the host that control and icon URLs must be on. The download
 * tests fetch fixed pages from a loopback HTTP server, and the time limit is checked with a clock
 * moved by hand.
 */
#include "VistagonServer/Television/DeviceDescription.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "VistagonServer/Television/TelevisionError.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon {
namespace {

constexpr const char* base = "http://192.168.1.20:52235/dmr/description.xml";

// The arguments go into the XML unescaped and untrimmed, so a case can put blanks around them.
std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control + "</controlURL></service>";
}

std::string avTransport(const std::string& control = "/AVTransport/control", const std::string& version = "1") {
    return service("urn:schemas-upnp-org:service:AVTransport:" + version, control);
}

std::string renderingControl(const std::string& control = "/RenderingControl/control") {
    return service("urn:schemas-upnp-org:service:RenderingControl:1", control);
}

// `inside` comes before the service list. A nested device list passed there therefore stands ahead
// of the outer device's own services, which decides the order of the televisions.
std::string device(const std::string& inside, const std::string& services) {
    return "<device>" + inside + "<serviceList>" + services + "</serviceList></device>";
}

// Sets the UPnP device namespace as the default, so the unprefixed elements inside belong to it.
std::string root(const std::string& inside) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + inside + "</root>";
}

TEST(DeviceDescriptionTest, ASamsungStyleDescriptionGivesOneCompleteTelevision) {
    const auto televisions = DeviceDescription::parse(
        root(device("<friendlyName> [TV] Living Room </friendlyName><manufacturer> Samsung Electronics "
                    "</manufacturer><modelName>UE55TU7000</modelName><UDN> uuid:1234 </UDN>",
                    renderingControl() + avTransport())),
        base);
    ASSERT_EQ(televisions.size(), 1u);
    const auto& television = televisions[0];
    // The friendly name keeps its outer blanks, unlike the UDN, manufacturer and model name, which
    // are trimmed.
    EXPECT_EQ(television.deviceName, " [TV] Living Room ");
    EXPECT_EQ(television.controlURL, "http://192.168.1.20:52235/AVTransport/control");
    EXPECT_EQ(television.service, "urn:schemas-upnp-org:service:AVTransport:1");
    // The rendering control comes before the AVTransport in this list, and the two are still
    // paired in one television.
    EXPECT_EQ(television.renderingControlURL, "http://192.168.1.20:52235/RenderingControl/control");
    EXPECT_EQ(television.renderingService, "urn:schemas-upnp-org:service:RenderingControl:1");
    EXPECT_EQ(television.udn, "uuid:1234");
    // The trimmed manufacturer and model name, joined by one space.
    EXPECT_EQ(television.model, "Samsung Electronics UE55TU7000");
    EXPECT_EQ(television.iconURL, std::nullopt);
    EXPECT_FALSE(television.customName);
    EXPECT_FALSE(television.castDevice);
}

// One description and the control URLs expected from it, in order; an empty list means it gives no
// television.
struct ParseCase {
    const char* name;
    std::string description;
    std::vector<std::string> controlURLs;
};

TEST(DeviceDescriptionTest, WhichServicesMakeTelevisions) {
    // An AVTransport service makes a television, whatever its version here; a rendering control
    // alone does not. URLs are compared after resolving, so "/a" and its absolute form give one
    // television, while "/a" and "/b" give two. Another port on the same host is accepted, but
    // another host, https and a scheme in capitals are not. Blanks around the type and URL are
    // trimmed, Unicode ones included, but the blank inside "/a b" spoils the URL. Elements count
    // with the default namespace, with a prefix or with no namespace. Text that is not a
    // description gives an empty list and no exception.
    const std::vector<ParseCase> cases = {
        {"version 2", root(device("", avTransport("/a", "2"))), {"http://192.168.1.20:52235/a"}},
        {"rendering control alone", root(device("", renderingControl())), {}},
        {"same URL twice",
         root(device("", avTransport("/a") + avTransport("http://192.168.1.20:52235/a"))),
         {"http://192.168.1.20:52235/a"}},
        {"two URLs",
         root(device("", avTransport("/a") + avTransport("/b"))),
         {"http://192.168.1.20:52235/a", "http://192.168.1.20:52235/b"}},
        {"relative path", root(device("", avTransport("control/av"))), {"http://192.168.1.20:52235/dmr/control/av"}},
        {"absolute, same host, other port",
         root(device("", avTransport("http://192.168.1.20:9197/av"))),
         {"http://192.168.1.20:9197/av"}},
        {"absolute, another host", root(device("", avTransport("http://192.168.1.21:52235/av"))), {}},
        {"https", root(device("", avTransport("https://192.168.1.20:52235/av"))), {}},
        {"HTTP in capitals", root(device("", avTransport("HTTP://192.168.1.20:52235/av"))), {}},
        {"not a URL", root(device("", avTransport("/a b"))), {}},
        {"no control URL",
         root(device("", "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1"
                         "</serviceType></service>")),
         {}},
        {"no service type", root(device("", "<service><controlURL>/a</controlURL></service>")), {}},
        {"type with blanks",
         root(device("", service(" urn:schemas-upnp-org:service:AVTransport:1\n", " /a "))),
         {"http://192.168.1.20:52235/a"}},
        {"type and URL with wide and no-break spaces",
         root(device("", service("\u3000urn:schemas-upnp-org:service:AVTransport:1\u2028", "\u00A0/a\u3000"))),
         {"http://192.168.1.20:52235/a"}},
        {"prefixed elements",
         "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:serviceList>"
         "<u:service><u:serviceType>urn:schemas-upnp-org:service:AVTransport:1</u:serviceType>"
         "<u:controlURL>/p</u:controlURL></u:service></u:serviceList></u:device></u:root>",
         {"http://192.168.1.20:52235/p"}},
        {"service as the root", avTransport("/r"), {"http://192.168.1.20:52235/r"}},
        {"not XML", "<root><device>", {}},
        {"empty", "", {}},
        {"HTML", "<!DOCTYPE html><html><body>Router login</body></html>", {}},
    };
    for (const auto& test : cases) {
        std::vector<std::string> urls;
        for (const auto& television : DeviceDescription::parse(test.description, base))
            urls.push_back(television.controlURL);
        // Comparing whole lists checks the order and the absence of extra televisions as well.
        EXPECT_EQ(urls, test.controlURLs) << test.name;
    }
}

TEST(DeviceDescriptionTest, AnEmbeddedRendererIsNamedAfterItsOwnDevice) {
    const auto televisions = DeviceDescription::parse(
        root(device("<friendlyName>Receiver</friendlyName><deviceList>"
                        + device("<friendlyName>Zone 2</friendlyName><UDN> \u00A0\u3000</UDN>", avTransport("/zone2"))
                        + "</deviceList>",
                    avTransport("/main"))),
        base);
    ASSERT_EQ(televisions.size(), 2u);
    // The nested device stands earlier in the text, so it comes first. Each television takes the
    // name of the device whose list holds its service.
    EXPECT_EQ(televisions[0].deviceName, "Zone 2");
    // A UDN made up of blanks, Unicode ones included, counts as missing.
    EXPECT_EQ(televisions[0].udn, std::nullopt);
    EXPECT_EQ(televisions[1].deviceName, "Receiver");
}

TEST(DeviceDescriptionTest, NamesAndModelsFromTheDeviceElement) {
    struct Case {
        const char* name;
        std::string inside;
        std::string deviceName;
        std::optional<std::string> model;
    };
    // Without a friendly name the television is called "Television". The model uses whichever of
    // manufacturer and model name is left after trimming, and is missing when neither is. Of
    // repeated elements the first counts. A name is the whole text inside its element, so "A", a
    // nested "B" and a CDATA "C" read as "ABC".
    const std::vector<Case> cases = {
        {"nothing", "", "Television", std::nullopt},
        {"manufacturer alone", "<manufacturer>LG</manufacturer><modelName> </modelName>", "Television", "LG"},
        {"model alone", "<modelName>KDL-40W600B</modelName>", "Television", "KDL-40W600B"},
        {"both empty", "<manufacturer/><modelName/>", "Television", std::nullopt},
        {"Unicode blanks trimmed",
         "<manufacturer>\u3000Sony\u00A0</manufacturer><modelName>\u2029Bravia\u0085</modelName>", "Television",
         "Sony Bravia"},
        {"only Unicode blanks", "<manufacturer>\u00A0</manufacturer><modelName>\u3000\n</modelName>", "Television",
         std::nullopt},
        {"first of each", "<friendlyName>One</friendlyName><friendlyName>Two</friendlyName>", "One", std::nullopt},
        {"string value", "<friendlyName>A<b>B</b><![CDATA[C]]></friendlyName>", "ABC", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto televisions = DeviceDescription::parse(root(device(test.inside, avTransport())), base);
        // An ASSERT, since the lines below index the first television.
        ASSERT_EQ(televisions.size(), 1u) << test.name;
        EXPECT_EQ(televisions[0].deviceName, test.deviceName) << test.name;
        EXPECT_EQ(televisions[0].model, test.model) << test.name;
    }
}

TEST(DeviceDescriptionTest, OnlyTheFirstRenderingControlOfTheSameListIsTried) {
    struct Case {
        const char* name;
        std::string services;
        std::optional<std::string> url;
    };
    // The rendering control may stand before or after the AVTransport. If the first one has an
    // unusable URL, here because of https, the search stops there: "/rc2" would do but is not
    // tried.
    const std::vector<Case> cases = {
        {"after", avTransport() + renderingControl("/rc"), "http://192.168.1.20:52235/rc"},
        {"before", renderingControl("/rc") + avTransport(), "http://192.168.1.20:52235/rc"},
        {"first unusable", renderingControl("https://192.168.1.20/rc") + renderingControl("/rc2") + avTransport(),
         std::nullopt},
        {"none", avTransport(), std::nullopt},
    };
    for (const auto& test : cases) {
        const auto televisions = DeviceDescription::parse(root(device("", test.services)), base);
        ASSERT_EQ(televisions.size(), 1u) << test.name;
        EXPECT_EQ(televisions[0].renderingControlURL, test.url) << test.name;
        // Holds even where no rendering control was found or its URL was refused, so the version 1
        // type is also the default.
        EXPECT_EQ(televisions[0].renderingService, "urn:schemas-upnp-org:service:RenderingControl:1") << test.name;
    }
    // A RenderingControl of another device's list is not this one's.
    const auto other = DeviceDescription::parse(
        root(device("<deviceList>" + device("", renderingControl()) + "</deviceList>", avTransport())), base);
    // The nested device has a rendering control but no AVTransport, so it adds no television of
    // its own.
    ASSERT_EQ(other.size(), 1u);
    // The outer television does not borrow the nested device's rendering control; the two services
    // must share a service list.
    EXPECT_EQ(other[0].renderingControlURL, std::nullopt);
    // A later version keeps its own type text.
    const auto version2 = DeviceDescription::parse(
        root(device("", avTransport() + service("urn:schemas-upnp-org:service:RenderingControl:2", "/rc"))), base);
    ASSERT_EQ(version2.size(), 1u);
    // The type comes from the description here, in place of the version 1 default.
    EXPECT_EQ(version2[0].renderingService, "urn:schemas-upnp-org:service:RenderingControl:2");
}

// The width is text, so that a case can pass a malformed number.
std::string icon(const std::string& url, const std::string& width) {
    return "<icon><mimetype>image/png</mimetype><width>" + width + "</width><url>" + url + "</url></icon>";
}

TEST(DeviceDescriptionTest, TheWidestUsableIconWins) {
    struct Case {
        const char* name;
        std::string icons;
        std::optional<std::string> url;
    };
    // Icons with no URL, or with one on another host or over https, drop out before widths are
    // compared, so a usable 10 beats an unusable 500. A width with a blank in front reads as 0, so
    // " 120" loses to "1"; a plus sign is accepted, so "+3" beats "-5". Words and numbers too
    // large to hold also count as 0, and among equal widths the first icon wins.
    const std::vector<Case> cases = {
        {"widest, first of equals", icon("/48.png", "48") + icon("/120a.png", "120") + icon("/120b.png", "120"),
         "http://192.168.1.20:52235/120a.png"},
        {"blank before the width reads 0", icon("/a.png", " 120") + icon("/b.png", "1"),
         "http://192.168.1.20:52235/b.png"},
        {"signs", icon("/a.png", "-5") + icon("/b.png", "+3"), "http://192.168.1.20:52235/b.png"},
        {"unreadable widths count as 0", icon("/a.png", "wide") + icon("/b.png", "99999999999999999999999"),
         "http://192.168.1.20:52235/a.png"},
        {"another host skipped", icon("http://10.0.0.1/big.png", "500") + icon("/small.png", "10"),
         "http://192.168.1.20:52235/small.png"},
        {"no url skipped", "<icon><width>500</width></icon>" + icon("/small.png", "10"),
         "http://192.168.1.20:52235/small.png"},
        {"none usable", icon("https://192.168.1.20/a.png", "64"), std::nullopt},
    };
    for (const auto& test : cases) {
        const auto televisions =
            DeviceDescription::parse(root(device("<iconList>" + test.icons + "</iconList>", avTransport())), base);
        ASSERT_EQ(televisions.size(), 1u) << test.name;
        EXPECT_EQ(televisions[0].iconURL, test.url) << test.name;
    }
}

// Serves a handful of fixed pages, good and bad, from a loopback server made anew for each test.
class DescriptionDownload : public testing::Test {
protected:
    DescriptionDownload() {
        auto router = std::make_shared<HttpRouter>();
        const auto serve = [&router](const std::string& path, unsigned status, std::string body) {
            // The handler copies the status and body because it runs after this constructor, and
            // its arguments, are gone.
            router->get(path, [status, body](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
                co_return HttpResponse::text(status, body, "text/xml");
            });
        };
        serve("/description.xml", 200, root(device("<friendlyName>Den</friendlyName>", avTransport())));
        // The 404 and 201 pages carry a proper description, so it can only be their status that
        // gets them refused.
        serve("/missing.xml", 404, root(device("", avTransport())));
        serve("/created.xml", 201, root(device("", avTransport())));
        // These two bodies are not XML. That does not matter to fetch(), which hands back the
        // bytes without parsing them; they differ by one byte, on either side of the limit.
        serve("/exact.xml", 200, std::string(DeviceDescription::sizeLimit, 'x'));
        serve("/over.xml", 200, std::string(DeviceDescription::sizeLimit + 1, 'x'));
        // A good answer whose description holds no AVTransport, so it downloads but gives no
        // television.
        serve("/services.xml", 200, root(device("", renderingControl())));
        server = std::make_unique<test::LoopbackHttpServer>(router);
    }

    std::optional<std::string> fetch(const std::string& path) {
        // A fresh context for each call, so nothing left over from one download can affect the
        // next.
        boost::asio::io_context io;
        return test::runAwaitable(io, DeviceDescription::fetch(server->url(path)));
    }

    std::unique_ptr<test::LoopbackHttpServer> server;
};

TEST_F(DescriptionDownload, OnlyAWhole200AnswerWithinTheSizeLimitCounts) {
    EXPECT_NE(fetch("/description.xml"), std::nullopt);
    EXPECT_EQ(fetch("/missing.xml"), std::nullopt);
    EXPECT_EQ(fetch("/created.xml"), std::nullopt);
    // A body of exactly the limit is still accepted, and comes back whole.
    EXPECT_EQ(fetch("/exact.xml"), std::string(DeviceDescription::sizeLimit, 'x'));
    EXPECT_EQ(fetch("/over.xml"), std::nullopt);
    // No route was set up for this path.
    EXPECT_EQ(fetch("/nowhere.xml"), std::nullopt);
}

TEST_F(DescriptionDownload, LookupGivesTheFirstTelevisionOrNotFound) {
    boost::asio::io_context io;
    const auto television = test::runAwaitable(io, DeviceDescription::lookup(server->url("/description.xml")));
    EXPECT_EQ(television.deviceName, "Den");
    // The control path is resolved against the address the description was downloaded from.
    EXPECT_EQ(television.controlURL, server->url("/AVTransport/control"));
    // A refused status, a description without a television and a body over the limit all end in
    // the same notFound error, so a caller of lookup() cannot tell them apart.
    for (const auto* path : {"/missing.xml", "/services.xml", "/over.xml"}) {
        try {
            test::runAwaitable(io, DeviceDescription::lookup(server->url(path)));
            // Reached only when lookup() returned and did not throw.
            ADD_FAILURE() << path << " gave a television";
        } catch (const TelevisionError& error) {
            EXPECT_EQ(error.kind(), TelevisionError::Kind::notFound) << path;
        }
    }
}

TEST(DescriptionDownloadTime, ADescriptionNotCompleteWithinFiveSecondsIsNone) {
    // A listener that never accepts: the request goes out into its backlog and no answer ever comes.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/description.xml";
    test::ManualClock clock;
    // The outer optional tells whether the fetch has ended, the inner one what it gave. With a
    // single optional, "still waiting" and "ended with nothing" would look the same.
    std::optional<std::optional<std::string>> result;
    boost::asio::co_spawn(io, DeviceDescription::fetch(url, clock),
                          [&](std::exception_ptr, std::optional<std::string> bytes) { result = std::move(bytes); });
    // The time limit must be waiting on the clock before the clock is moved, or the advance would
    // not count towards it.
    ASSERT_TRUE(test::runUntil(io, [&] { return clock.pendingSleeps() == 1; }));
    clock.advance(std::chrono::milliseconds(4999));
    // Runs whatever is ready without blocking, so a limit that ended too early would show in the
    // next check.
    io.poll();
    EXPECT_FALSE(result);
    // 4999 ms + 1 ms = 5000 ms, the moment the limit is reached.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::runUntil(io, [&] { return result.has_value(); }));
    // Running out of time gives an empty result, just as a refused answer does.
    EXPECT_EQ(*result, std::nullopt);
}

}  // namespace
}  // namespace vistagon
