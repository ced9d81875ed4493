#include "VistagonServer/Television/TelevisionHosts.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Television/Television.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(TelevisionHostsTest, ARegisteredHostHasItsOverridesAndOthersTheGlobalDefault) {
    test::TemporaryFolder folder;
    Defaults defaults(folder.path() / "defaults.json");
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.50", defaults), (TelevisionCapabilities{false, false}));
    defaults.setBool("televisionsPlayDTS", true);
    EXPECT_EQ(TelevisionHosts::playsDTS(std::nullopt, defaults), (TelevisionCapabilities{true, false}));

    defaults.setValue("televisionCapabilities", {{"udn:one", {{"playsUHD", true}}},
                                                 {"udn:two", {{"playsDTS", false}, {"playsUHD", true}}},
                                                 {"udn:odd", "yes"}});
    TelevisionHosts::registerHost("192.0.2.51", "udn:one", "UE55MU6100");
    TelevisionHosts::registerHost("tv.local", "udn:odd", std::nullopt);
    TelevisionHosts::registerHost("192.0.2.52", "udn:one", std::nullopt);
    TelevisionHosts::registerHost("192.0.2.52", "udn:two", std::nullopt);  // the later registration wins
    // The model's guess (a 2017 Samsung UHD set: no DTS) comes before the global default.
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.51", defaults), (TelevisionCapabilities{false, true}));
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.52", defaults), (TelevisionCapabilities{false, true}));
    EXPECT_EQ(TelevisionHosts::playsDTS("tv.local", defaults), (TelevisionCapabilities{true, false}));
    EXPECT_EQ(TelevisionHosts::playsDTS("TV.local", defaults), (TelevisionCapabilities{true, false}));
}

// Hosts as the TVs' control URLs name them: Cast receivers never, the later TV of one host wins.
TEST(TelevisionHostsTest, RegistersTheHostsOfAListWithTheModelGuess) {
    test::TemporaryFolder folder;
    Defaults defaults(folder.path() / "defaults.json");
    const auto renderer = [](std::string controlURL, std::string udn, std::optional<std::string> model) {
        Television television;
        television.deviceName = "TV";
        television.controlURL = std::move(controlURL);
        television.service = std::string(Television::avTransportService);
        television.udn = std::move(udn);
        television.model = std::move(model);
        return television;
    };
    TelevisionHosts::registerTelevisions({
        renderer("http://198.51.100.7:7676/smp_17_", "uuid:a", "Samsung UE40F6400"),
        renderer("http://198.51.100.8:7676/smp_17_", "uuid:b", "Samsung UE55HU7000"),
        renderer("http://198.51.100.8:9197/dmr", "uuid:c", "Samsung UE40J5200"),
        renderer("http://living-room.local:1400/AVTransport", "uuid:d", "Sony KDL-40W600B"),
        Television::castReceiver({"cast-1", "Kitchen", "Chromecast"}),
    });
    EXPECT_EQ(TelevisionHosts::playsDTS("198.51.100.7", defaults), (TelevisionCapabilities{true, false}));
    EXPECT_EQ(TelevisionHosts::playsDTS("198.51.100.8", defaults), (TelevisionCapabilities{false, false}));
    // Sony says nothing of DTS: the global default answers, and a name is found only by that name.
    defaults.setBool("televisionsPlayDTS", true);
    EXPECT_EQ(TelevisionHosts::playsDTS("living-room.local", defaults), (TelevisionCapabilities{true, false}));
    // The receiver's override would say no, were it registered under its "cast://" host.
    defaults.setValue("televisionCapabilities", {{"cast:cast-1", {{"playsDTS", false}}}});
    EXPECT_EQ(TelevisionHosts::playsDTS("cast-1", defaults), (TelevisionCapabilities{true, false}));
}

}  // namespace
}  // namespace vistagon
