/*
 * Tests the Television value itself: the key it is remembered by, the name it shows, the endpoint
 * it is controlled through and whether its volume can be set. Televisions come from two sources, a
 * plain UPnP renderer filled in by namedRenderer and a Cast device turned into one by
 * castReceiver. The tests set or clear single optional fields and check how the answers change.
 */
#include "VistagonServer/Television/Television.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

// Leaves renderingControlURL unset, so a television made here has no volume control until a test
// adds that address.
Television namedRenderer(std::string name, std::optional<std::string> udn) {
    Television television;
    television.deviceName = std::move(name);
    television.controlURL = "http://192.168.1.20:8080/AVTransport/control";
    television.service = std::string(Television::avTransportService);
    television.udn = std::move(udn);
    return television;
}

TEST(TelevisionTest, KeyPrefersCastIdThenPresentUdnThenName) {
    auto castWithUdn = Television::castReceiver({"a1b2", "Kitchen", "Chromecast"});
    // A UDN on a Cast television must not change its key, as the Cast id comes first.
    castWithUdn.udn = "uuid:ignored";
    // A UDN that is present but empty still counts as present: it gives "udn:" and does not fall
    // back to the name.
    const std::pair<Television, std::string> cases[] = {
        {castWithUdn, "cast:a1b2"},
        {namedRenderer("Living Room", "uuid:1234"), "udn:uuid:1234"},
        {namedRenderer("Living Room", ""), "udn:"},
        {namedRenderer("Living Room", std::nullopt), "name:Living Room"},
    };
    for (const auto& [television, key] : cases)
        EXPECT_EQ(television.key(), key);

    // Two renderers without a UDN and with one name are one remembered TV.
    auto other = namedRenderer("Living Room", std::nullopt);
    // Another address does not make another television, because the key leaves the control URL
    // out.
    other.controlURL = "http://192.168.1.21:8080/AVTransport/control";
    EXPECT_EQ(other.key(), namedRenderer("Living Room", std::nullopt).key());
}

TEST(TelevisionTest, DisplayNameFollowsTheCustomName) {
    auto television = namedRenderer("[TV] Samsung", "uuid:1");
    EXPECT_EQ(television.displayName(), "[TV] Samsung");
    television.customName = "Bedroom";
    EXPECT_EQ(television.displayName(), "Bedroom");
    // Clearing the custom name brings the device's own name back, so setting one must leave
    // deviceName untouched.
    television.customName.reset();
    EXPECT_EQ(television.displayName(), "[TV] Samsung");
}

TEST(TelevisionTest, EndpointAndVolumeSupport) {
    const auto cast = Television::castReceiver({"a1b2", "Kitchen", std::nullopt});
    auto withRendering = namedRenderer("TV", "uuid:1");
    withRendering.renderingControlURL = "http://192.168.1.20:8080/RenderingControl/control";
    const auto bare = namedRenderer("TV", "uuid:1");

    // The Cast endpoint carries the whole device, and the comparison covers its id, name and
    // missing model.
    EXPECT_EQ(cast.endpoint(), Television::Endpoint(Television::Cast{*cast.castDevice}));
    EXPECT_EQ(withRendering.endpoint(), Television::Endpoint(Television::UPnP{}));
    EXPECT_TRUE(cast.supportsVolume());
    EXPECT_TRUE(withRendering.supportsVolume());
    // For a UPnP renderer volume depends on renderingControlURL: the two renderers here differ in
    // nothing else.
    EXPECT_FALSE(bare.supportsVolume());
}

TEST(TelevisionTest, CastReceiverShape) {
    const CastDevice device{"3f9c-77", "Kitchen speaker", "Google Nest Mini"};
    const auto television = Television::castReceiver(device);
    EXPECT_EQ(television.deviceName, "Kitchen speaker");
    EXPECT_EQ(television.customName, std::nullopt);
    EXPECT_EQ(television.iconURL, std::nullopt);
    EXPECT_EQ(television.controlURL, "cast://3f9c-77");
    EXPECT_EQ(television.id(), "cast://3f9c-77");
    EXPECT_EQ(television.service, "cast");
    EXPECT_EQ(television.renderingControlURL, std::nullopt);
    // The rendering service keeps its UPnP value on a Cast television too, so it is no sign of a
    // UPnP device.
    EXPECT_EQ(television.renderingService, "urn:schemas-upnp-org:service:RenderingControl:1");
    EXPECT_EQ(television.udn, std::nullopt);
    EXPECT_EQ(television.model, "Google Nest Mini");
    EXPECT_EQ(television.castDevice, device);
    // Compares pointers: the television has to hold the one shared client and not a client of its
    // own.
    EXPECT_EQ(television.soap, URLSessionSOAP::shared());
}

}  // namespace
}  // namespace vistagon
