/*
 * Checks the stored list of known televisions against a Defaults file in a temporary folder of its
 * own. Records go in through merge or as raw bytes planted under the same key. They are read back
 * as stored JSON, as records, or as the televisions built from them, which shows what is stored
 * but held back from the caller. Steps within a test build on what earlier steps stored; nothing
 * passes from one test to the next.
 */
#include "VistagonServer/Television/KnownTelevisions.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Television/TelevisionNames.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

// Without a UDN the key falls back to the device name, as in "name:Hall TV". The paths are fixed,
// so two renderers given the same host share a control URL.
Television knownRenderer(std::string name, std::optional<std::string> udn, std::string host) {
    Television television;
    television.deviceName = std::move(name);
    television.controlURL = "http://" + host + ":7676/smp_17_";
    television.service = std::string(Television::avTransportService);
    television.renderingControlURL = "http://" + host + ":7676/smp_18_";
    television.udn = std::move(udn);
    television.model = "Samsung UE55HU7000";
    television.iconURL = "http://" + host + ":7676/icon.png";
    return television;
}

// With no service the endpoint stays a host and port. Such a record is stored, but does not come
// back as a television later.
Television castReceiver(std::string id, std::optional<std::string> service) {
    CastEndpoint endpoint = CastHostEndpoint{"192.0.2.30", 8009};
    if (service)
        endpoint = CastDevice::service(std::move(*service));
    return Television::castReceiver({std::move(id), "Kitchen", "Chromecast", std::move(endpoint)});
}

std::vector<std::string> keys(const std::vector<Television>& televisions) {
    std::vector<std::string> result;
    for (const auto& television : televisions)
        result.push_back(television.key());
    return result;
}

class KnownTelevisionsTest : public testing::Test {
protected:
    // The value is dereferenced unchecked, so something must have been written first; damaged
    // bytes make parse throw.
    Json stored() { return Json::parse(*defaults.dataValue("knownTelevisions")); }

    // Must stay above defaults: members are initialised in this order, and the path of defaults
    // comes from the folder.
    test::TemporaryFolder folder;
    Defaults defaults{folder.path() / "defaults.json"};
};

TEST_F(KnownTelevisionsTest, RecordsAreCompactJsonBytesWithoutEmptyFields) {
    auto tv = knownRenderer("[TV] Living Room", "uuid:1", "192.0.2.10");
    // A custom name belongs to TelevisionNames, so the expected record below has no field for it.
    tv.customName = "Not stored here";
    tv.iconURL.reset();
    KnownTelevisions::merge({tv, castReceiver("c1", "Chromecast-c1._googlecast._tcp.local.")}, defaults);
    const auto bytes = *defaults.dataValue("knownTelevisions");
    // The name's own blank, four characters in after "[TV]", must be the first blank of all. A
    // blank after an earlier colon or comma would be found sooner.
    EXPECT_EQ(bytes.find(' '), bytes.find("[TV] Living Room") + 4) << "compact: " << bytes;
    // Comparing parsed values leaves the order of fields open, but fixes the order of records and
    // the exact set of fields.
    EXPECT_EQ(stored(), Json::parse(R"([
        {"key":"udn:uuid:1","deviceName":"[TV] Living Room","controlURL":"http://192.0.2.10:7676/smp_17_",
         "service":"urn:schemas-upnp-org:service:AVTransport:1","renderingControlURL":"http://192.0.2.10:7676/smp_18_",
         "renderingService":"urn:schemas-upnp-org:service:RenderingControl:1","udn":"uuid:1",
         "model":"Samsung UE55HU7000"},
        {"key":"cast:c1","deviceName":"Kitchen","controlURL":"cast://c1","service":"cast",
         "renderingService":"urn:schemas-upnp-org:service:RenderingControl:1","model":"Chromecast",
         "castID":"c1","castService":"Chromecast-c1._googlecast._tcp.local."}])"));
}

TEST_F(KnownTelevisionsTest, MergeReplacesInPlaceAppendsAndReturnsTheUndiscoveredWithNames) {
    const auto first = knownRenderer("Bedroom TV", "uuid:1", "192.0.2.10");
    const auto byName = knownRenderer("Hall TV", std::nullopt, "192.0.2.11");
    const auto cast = castReceiver("c1", "Kitchen-c1");
    KnownTelevisions::merge({first, byName, cast, castReceiver("c2", std::nullopt)}, defaults);
    TelevisionNames::setName("Kitchen speaker", cast, defaults);

    // Nothing discovered: everything remembered comes back, named; the Cast record without a service does not.
    const auto remembered = KnownTelevisions::merge({}, defaults);
    EXPECT_EQ(keys(remembered), (std::vector<std::string>{"udn:uuid:1", "name:Hall TV", "cast:c1"}));
    // The record holds no custom name; merge looks it up under the television's key.
    EXPECT_EQ(remembered[2].customName, "Kitchen speaker");
    EXPECT_EQ(remembered[2].controlURL, "cast://c1");
    EXPECT_EQ(remembered[2].service, "cast");
    EXPECT_EQ(remembered[2].iconURL, std::nullopt);
    EXPECT_EQ(remembered[2].castDevice->serviceName(), "Kitchen-c1");
    // The record of c2 is still stored: four records, three televisions.
    EXPECT_EQ(stored().size(), 4u);

    // The Hall TV now shows its UDN at the same control URL: a second record, the old one stays but is hidden.
    auto moved = knownRenderer("Bedroom TV (new)", "uuid:1", "192.0.2.20");
    moved.customName = "kept as given";
    // Same host as the nameless-UDN Hall TV, hence the same control URL, but a different key.
    const auto withUDN = knownRenderer("Hall TV", "uuid:9", "192.0.2.11");
    // Passing a television twice gives it back twice but stores it once: four records plus one new
    // one make five.
    const auto merged = KnownTelevisions::merge({moved, withUDN, withUDN}, defaults);
    // Discovered televisions come first, in the order given, then the remembered ones. The old
    // Hall TV is left out for its shared control URL, c2 for its missing service.
    EXPECT_EQ(keys(merged), (std::vector<std::string>{"udn:uuid:1", "udn:uuid:9", "udn:uuid:9", "cast:c1"}));
    EXPECT_EQ(merged[0].customName, "kept as given");
    const auto records = KnownTelevisions::records(defaults);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].deviceName, "Bedroom TV (new)");  // replaced whole, in its place
    EXPECT_EQ(records[0].controlURL, "http://192.0.2.20:7676/smp_17_");
    EXPECT_EQ(records[1].key, "name:Hall TV");
    EXPECT_EQ(records[4].key, "udn:uuid:9");

    // Read without a discovery, the list hides nothing by control URL: both Hall TV records
    // appear, in stored order.
    EXPECT_EQ(keys(KnownTelevisions::televisions(defaults)),
              (std::vector<std::string>{"udn:uuid:1", "name:Hall TV", "cast:c1", "udn:uuid:9"}));
    // Removal goes by key, so the other record at the same control URL stays. The next call names
    // an unknown key and removes nothing.
    KnownTelevisions::forget(byName, defaults);
    KnownTelevisions::forget(knownRenderer("Never seen", "uuid:404", "192.0.2.99"), defaults);
    EXPECT_EQ(keys(KnownTelevisions::televisions(defaults)),
              (std::vector<std::string>{"udn:uuid:1", "cast:c1", "udn:uuid:9"}));
    // Forgetting leaves the name.
    KnownTelevisions::forget(cast, defaults);
    EXPECT_EQ(TelevisionNames::names(defaults).at("cast:c1"), "Kitchen speaker");
}

// A record that cannot be read is skipped, not the whole list; the damaged bytes go aside before the next write.
TEST_F(KnownTelevisionsTest, OneUnreadableRecordCostsNoOtherTelevision) {
    KnownTelevisions::merge({knownRenderer("Bedroom TV", "uuid:1", "192.0.2.10")}, defaults);
    auto list = stored();
    // The four additions fail in different ways: missing fields, a number as the name, an
    // unparsable URL, and an element that is no object.
    list.push_back({{"key", "udn:uuid:2"}, {"deviceName", "No control URL"}});
    list.push_back({{"key", "udn:uuid:3"},
                    {"deviceName", 7},
                    {"controlURL", "http://x/"},
                    {"service", "s"},
                    {"renderingService", "r"}});
    list.push_back({{"key", "udn:uuid:4"},
                    {"deviceName", "Bad URL"},
                    {"controlURL", "http://[bad/"},
                    {"service", "s"},
                    {"renderingService", "r"}});
    list.push_back("not a record");
    // Kept as text, because the copy set aside must match it byte for byte.
    const auto damaged = list.dump();
    defaults.setData("knownTelevisions", damaged);

    EXPECT_EQ(keys(KnownTelevisions::televisions(defaults)), (std::vector<std::string>{"udn:uuid:1"}));
    // This write drops the four unreadable records from the list, so their bytes have to be set
    // aside before it.
    KnownTelevisions::merge({knownRenderer("Hall TV", "uuid:5", "192.0.2.11")}, defaults);
    EXPECT_EQ(keys(KnownTelevisions::televisions(defaults)), (std::vector<std::string>{"udn:uuid:1", "udn:uuid:5"}));
    EXPECT_EQ(defaults.dataValue("knownTelevisions.damaged"), damaged);

    // Bytes that are no list at all are kept aside too.
    defaults.setData("knownTelevisions", "[{\"key\":");
    EXPECT_TRUE(KnownTelevisions::televisions(defaults).empty());
    // The key is not there to remove, yet the call still writes: the list becomes an empty array
    // and the newer damaged bytes replace the earlier copy.
    KnownTelevisions::forget(knownRenderer("Hall TV", "uuid:5", "192.0.2.11"), defaults);
    EXPECT_EQ(defaults.dataValue("knownTelevisions.damaged"), "[{\"key\":");
    EXPECT_EQ(stored(), Json::array());
}

}  // namespace
}  // namespace vistagon
