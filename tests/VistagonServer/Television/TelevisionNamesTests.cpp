/*
 * Tests how custom television names are kept in the defaults table "televisionNames" and put back
 * onto televisions. Each test builds plain Television values, passes them with a Defaults in a
 * temporary folder to setName or apply, and compares the returned television with the stored JSON.
 * The table maps a television's key, such as udn:uuid:1, to its name, so what two televisions
 * share depends on their keys and not on their addresses.
 */
#include "VistagonServer/Television/TelevisionNames.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

// The host changes nothing but the control URL, so two calls with one name and no UDN give
// televisions at different addresses under the same key.
Television renderer(std::string name, std::optional<std::string> udn, std::string host = "192.0.2.10") {
    Television television;
    television.deviceName = std::move(name);
    television.controlURL = "http://" + host + ":7676/smp_17_";
    television.service = std::string(Television::avTransportService);
    television.udn = std::move(udn);
    return television;
}

class TelevisionNamesTest : public testing::Test {
protected:
    // Must stay above defaults, whose initializer reads folder.path(); members are built in the
    // order they are declared.
    test::TemporaryFolder folder;
    Defaults defaults{folder.path() / "defaults.json"};
};

TEST_F(TelevisionNamesTest, NamesAreTrimmedAndTheDeviceNameOrNothingRemovesThem) {
    const auto tv = renderer("[TV] Samsung", "uuid:1");
    // U+3000 and U+00A0 are an ideographic space and a no-break space, so trimming has to know
    // Unicode blanks as well as ASCII ones.
    auto named = TelevisionNames::setName("\u3000 Bedroom\u00A0\n", tv, defaults);
    EXPECT_EQ(named.customName, "Bedroom");
    EXPECT_EQ(named.displayName(), "Bedroom");
    EXPECT_EQ(*defaults.value("televisionNames"), (nlohmann::json{{"udn:uuid:1", "Bedroom"}}));

    // The last but one value shows that trimming comes before the comparison: without its outer
    // blanks it equals the device name, so it removes the entry just as blank text and nullopt do.
    for (const std::optional<std::string>& removing :
         {std::optional<std::string>("[TV] Samsung"), std::optional<std::string>(""),
          std::optional<std::string>(" \t\n"), std::optional<std::string>("\u00A0"),
          std::optional<std::string>("\u3000"), std::optional<std::string>(" [TV] Samsung\u2028"),
          std::optional<std::string>()}) {
        // Stores the name again in every round, so each removal has an entry to remove.
        TelevisionNames::setName("Bedroom", tv, defaults);
        const auto cleared = TelevisionNames::setName(removing, tv, defaults);
        EXPECT_EQ(cleared.customName, std::nullopt) << removing.value_or("(none)");
        EXPECT_EQ(cleared.displayName(), "[TV] Samsung");
        EXPECT_TRUE(TelevisionNames::names(defaults).empty());
    }
    // Case counts: a name that differs from the device's only in case is a name.
    EXPECT_EQ(TelevisionNames::setName("[tv] samsung", tv, defaults).customName, "[tv] samsung");
}

TEST_F(TelevisionNamesTest, ApplyingMirrorsTheTable) {
    TelevisionNames::setName("Kitchen", renderer("Renderer", std::nullopt), defaults);
    auto stale = renderer("[TV] Samsung", "uuid:2");
    // The table has no entry for udn:uuid:2, so apply must clear this name and not keep what the
    // television brought along.
    stale.customName = "Old name";
    const auto applied = TelevisionNames::apply(
        {renderer("Renderer", std::nullopt, "192.0.2.11"), stale, renderer("Renderer", std::nullopt, "192.0.2.12")},
        defaults);
    ASSERT_EQ(applied.size(), 3u);
    // Two renderers without UDN and with one name share the name.
    EXPECT_EQ(applied[0].customName, "Kitchen");
    EXPECT_EQ(applied[1].customName, std::nullopt);
    EXPECT_EQ(applied[2].customName, "Kitchen");
    EXPECT_EQ(applied[2].controlURL, "http://192.0.2.12:7676/smp_17_");
}

// One damaged entry hides only itself, and the next change keeps the damaged table aside.
TEST_F(TelevisionNamesTest, AnEntryThatIsNotTextCostsNoOtherName) {
    const nlohmann::json stored{{"udn:uuid:1", "Bedroom"}, {"udn:uuid:2", 42}};
    defaults.setValue("televisionNames", stored);
    EXPECT_EQ(TelevisionNames::names(defaults), (std::map<std::string, std::string>{{"udn:uuid:1", "Bedroom"}}));
    TelevisionNames::setName("Hall", renderer("TV", "uuid:3"), defaults);
    // The number 42 is not carried over into the new table; it survives in the copy under
    // "televisionNames.damaged".
    EXPECT_EQ(*defaults.value("televisionNames"), (nlohmann::json{{"udn:uuid:1", "Bedroom"}, {"udn:uuid:3", "Hall"}}));
    EXPECT_EQ(defaults.value("televisionNames.damaged"), stored);
}

}  // namespace
}  // namespace vistagon
