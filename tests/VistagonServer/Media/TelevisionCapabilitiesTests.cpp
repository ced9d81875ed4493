/*
 * Checks what a TV is assumed to play: DTS sound and UHD pictures. Each of the two is settled on
 * its own, first from an override saved under the TV's key, then from a guess by its model text,
 * and last from a default. A guess may leave either one open, which is what lets the next source
 * decide. Guess lists UHD before DTS, the reverse of TelevisionCapabilities, so the braces in the
 * two tests read differently.
 */
#include "VistagonServer/Media/TelevisionCapabilities.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Guess = TelevisionCapabilities::Guess;

TEST(TelevisionCapabilitiesTest, GuessesFromTheModelCode) {
    // An empty second value means the model says nothing about DTS, which is not the same as
    // false: false would stop the global default from being asked.
    const std::vector<std::pair<std::optional<std::string>, Guess>> cases = {
        {std::nullopt, {}},
        {"ue55hu7000", {true, true}},  // upper-cased first; an HU set decodes DTS
        {"UE55MU6100", {true, false}},
        {"Samsung GU43AU7179U", {true, false}},  // anywhere in the text after a word boundary
        {"QE65Q80T", {true, false}},
        {"UE40F6400", {false, true}},
        {"UE40J5200", {false, false}},
        {"55UH6150", {true, std::nullopt}},
        {"50NANO796NF", {true, std::nullopt}},
        {"OLED55C1", {true, std::nullopt}},
        {"32LH510B", {false, std::nullopt}},
        {"KD-55X85J", {true, std::nullopt}},
        {"XR65A80J", {true, std::nullopt}},
        {"KDL-40W600B", {false, std::nullopt}},  // not KD-: an L follows KD
        {"SMART 4K TV", {true, std::nullopt}},
        {"uhd box", {true, std::nullopt}},
        {"SMART TV", {}},
        {"SMART 4KTV", {}},   // 4K must stand as a word
        {"XUE55HU7000", {}},  // no word boundary before the maker's letters
    };
    for (const auto& [model, guess] : cases)
        EXPECT_EQ(TelevisionCapabilities::guess(model), guess) << model.value_or("(none)");
}

TEST(TelevisionCapabilitiesTest, OverrideThenGuessThenGlobalDefault) {
    test::TemporaryFolder folder;
    // The settings live in a temporary folder, so the test neither reads nor changes those of the
    // user.
    Defaults defaults(folder.path() / "defaults.json");
    const auto resolve = [&defaults](const char* key, std::optional<std::string> model) {
        return TelevisionCapabilities::resolve(key, model, defaults);
    };
    EXPECT_EQ(resolve("udn:a", std::nullopt), (TelevisionCapabilities{false, false}));
    defaults.setBool("televisionsPlayDTS", true);
    EXPECT_EQ(resolve("udn:a", std::nullopt), (TelevisionCapabilities{true, false}));
    EXPECT_EQ(resolve("udn:a", "55UH6150"), (TelevisionCapabilities{true, true}));     // DTS unknown: global
    EXPECT_EQ(resolve("udn:a", "UE40J5200"), (TelevisionCapabilities{false, false}));  // the guess beats it

    // The entry for udn:a overrides DTS alone, and UHD still comes from the model. The other two
    // have the wrong shape, a text instead of an object and a number instead of a boolean.
    defaults.setValue("televisionCapabilities",
                      {{"udn:a", {{"playsDTS", false}}}, {"udn:b", "yes"}, {"udn:c", {{"playsDTS", 1}}}});
    EXPECT_EQ(resolve("udn:a", "UE55HU7000"), (TelevisionCapabilities{false, true}));
    // Overrides of another shape are none.
    EXPECT_EQ(resolve("udn:b", "UE55HU7000"), (TelevisionCapabilities{true, true}));
    // The guess for this model is {false, true} with UHD first, which turns into {true, false}
    // here.
    EXPECT_EQ(resolve("udn:c", "UE40F6400"), (TelevisionCapabilities{true, false}));

    // Saving replaces the malformed text with a full entry, so both values now beat the guess.
    TelevisionCapabilities::save({true, false}, "udn:b", defaults);
    EXPECT_EQ(resolve("udn:b", "UE55HU7000"), (TelevisionCapabilities{true, false}));
    EXPECT_EQ(defaults.value("televisionCapabilities")->at("udn:b"),
              (nlohmann::json{{"playsDTS", true}, {"playsUHD", false}}));
    // The other entries stay.
    EXPECT_EQ(defaults.value("televisionCapabilities")->at("udn:a"), (nlohmann::json{{"playsDTS", false}}));
}

}  // namespace
}  // namespace vistagon
