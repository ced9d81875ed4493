/*
 * Drives the settings sheet of one television from its first state through edits to Done or
 * Forget. Edits change only the sheet's state; done() stores the capability flags in the defaults
 * and reports a changed name through the renamed callback, while forgetTelevision() calls the
 * forget callback and drops the edits. The fixture class records both callbacks, so a test can
 * compare what was stored with what was reported.
 */
#include "Vistagon/Core/Settings/TelevisionSettingsSheet.h"

#include <gtest/gtest.h>

#include "VistagonServer/Television/TelevisionNames.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"

namespace vistagon {
namespace {

// The default model is one whose guess is no DTS but 4K, and the udn is what the stored flags are
// filed under. Passing nullopt as the model gives a television about which nothing can be guessed.
Television television(std::optional<std::string> model = "UE55TU7000", std::string udn = "uuid:tv-1") {
    Television made;
    made.deviceName = "[TV] Samsung 7 Series (55)";
    made.controlURL = "http://10.77.0.2:9197/upnp/control/AVTransport1";
    made.service = std::string(Television::avTransportService);
    made.udn = std::move(udn);
    made.model = std::move(model);
    return made;
}

class TelevisionSettingsSheetTest : public testing::Test {
protected:
    // The callbacks write into this test object, so a sheet must not outlive the test. All sheets
    // of one test share the same defaults and the same records.
    TelevisionSettingsSheet make(const Television& shown, bool canForget = false) {
        return TelevisionSettingsSheet(shown, canForget,
                                       {.defaults = fixture.defaults,
                                        .renamed = [this](const Television& tv) { renamed.push_back(tv); },
                                        .forget = [this] { ++forgotten; }});
    }

    test::SettingsFixture fixture;
    std::vector<Television> renamed;
    int forgotten = 0;
};

TEST_F(TelevisionSettingsSheetTest, TheCaptionNamesTheModelAndTheHostEachWhenKnown) {
    // The host is taken from controlURL without its port and path. The separator appears only
    // between two known parts, and with neither known the caption is empty.
    EXPECT_EQ(televisionCaption(television()), "UE55TU7000 · 10.77.0.2");
    EXPECT_EQ(televisionCaption(television(std::nullopt)), "10.77.0.2");
    auto unknown = television(std::nullopt);
    unknown.controlURL = "not a url";
    EXPECT_EQ(televisionCaption(unknown), "");
    const auto state = make(television()).state();
    EXPECT_EQ(state.namePlaceholder, "[TV] Samsung 7 Series (55)");
    EXPECT_EQ(state.nameCaption,
              "Vistagon and your AI assistants will use this name. The TV calls itself “[TV] Samsung "
              "7 Series (55)” and keeps that name in its own menus.");
}

TEST_F(TelevisionSettingsSheetTest, AnUntouchedDoneStoresTheShownFlagsAndKeepsOtherTelevisionsEntries) {
    // The entry "junk" is not an object of flags. Storing this television's flags must carry it
    // over as it is, along with the valid entry of the other television.
    fixture.defaults.setValue("televisionCapabilities", {{"udn:uuid:other", {{"playsDTS", true}, {"playsUHD", false}}},
                                                         {"udn:uuid:odd", "junk"}});
    auto sheet = make(television());
    EXPECT_EQ(sheet.state().capabilities, (TelevisionCapabilities{false, true})) << "the model's guess";
    EXPECT_TRUE(sheet.done());
    const auto stored = fixture.defaults.value("televisionCapabilities");
    // The key is "udn:" followed by the television's udn. Done stores the flags even though nobody
    // touched them, so the guess shown becomes a stored choice.
    EXPECT_EQ(stored->at("udn:uuid:tv-1"), (nlohmann::json{{"playsDTS", false}, {"playsUHD", true}}));
    EXPECT_EQ(stored->at("udn:uuid:odd"), "junk");
    EXPECT_EQ(stored->at("udn:uuid:other").at("playsDTS"), true);
    EXPECT_TRUE(renamed.empty()) << "the name did not change";
}

TEST_F(TelevisionSettingsSheetTest, AWarningOnlyWhereTheModelsGuessSaysNo) {
    // A Full HD Samsung: no to both.
    auto fullHD = make(television("UE32T5300"));
    EXPECT_EQ(fullHD.state().capabilities, (TelevisionCapabilities{false, false}));
    EXPECT_FALSE(fullHD.state().uhdWarning);
    // The warning needs both a guess of no and a switch that is on: it is absent while the switch
    // follows the guess, appears here, and goes away once the switch is off again.
    fullHD.setPlaysUHD(true);
    fullHD.setPlaysDTS(true);
    EXPECT_EQ(fullHD.state().uhdWarning,
              "This model may not play 4K or HDR video. If such videos don’t play, turn this off.");
    EXPECT_EQ(fullHD.state().dtsWarning,
              "This model may not play DTS audio. If videos play without sound, turn this off.");
    fullHD.setPlaysUHD(false);
    EXPECT_FALSE(fullHD.state().uhdWarning);

    // Without a model: never a warning; DTS from the general default, 4K off.
    fixture.defaults.setBool("televisionsPlayDTS", true);
    // The general DTS default has to be set before this sheet is made, as its first state is
    // expected to show it.
    auto unknown = make(television(std::nullopt));
    EXPECT_EQ(unknown.state().capabilities, (TelevisionCapabilities{true, false}));
    unknown.setPlaysUHD(true);
    EXPECT_FALSE(unknown.state().uhdWarning || unknown.state().dtsWarning);
}

TEST_F(TelevisionSettingsSheetTest, DoneRenamesWithTheTrimmedNameOrNoneAndOnlyWhenItChanged) {
    struct Case {
        std::optional<std::string> customName;
        std::string typed;
        // There are two levels of absence: an empty outer value means the callback is not called,
        // while an outer value holding an empty inner one means it is called with the custom name
        // removed. That is why the cases spell out std::optional<std::string>() next to
        // std::nullopt.
        std::optional<std::optional<std::string>> renamedTo;  // absent: not renamed
    };
    const std::string longName(10'000, 'x');
    const std::vector<Case> cases = {
        {"Living Room", "", std::optional<std::string>()},
        {std::nullopt, "  \n", std::nullopt},
        {std::nullopt, "  Den  ", "Den"},
        {"Den", " Den", std::nullopt},
        {std::nullopt, "%@ {}", "%@ {}"},
        {std::nullopt, longName, longName},
        // The TV's own name is passed on; the name store then clears the custom one.
        {"Den", "[TV] Samsung 7 Series (55)", std::optional<std::string>()},
    };
    // The cases share one settings file, so names stored by earlier ones can still be there. The
    // sheet starts from the name its television carries: after "Den" was stored, the "%@ {}" case
    // still begins with an empty field.
    for (const auto& entry : cases) {
        renamed.clear();
        auto shown = television();
        if (entry.customName)
            shown = TelevisionNames::setName(entry.customName, shown, fixture.defaults);
        auto sheet = make(shown);
        EXPECT_EQ(sheet.state().name, entry.customName.value_or(""));
        sheet.setName(entry.typed);
        EXPECT_TRUE(sheet.done());
        // The trimmed text is compared with the present name: " Den" becomes "Den" and equals it,
        // and "  \n" becomes empty and equals having no name, so neither is reported.
        if (!entry.renamedTo) {
            EXPECT_TRUE(renamed.empty()) << entry.typed;
            continue;
        }
        ASSERT_EQ(renamed.size(), 1u) << entry.typed;
        EXPECT_EQ(renamed[0].customName, *entry.renamedTo) << entry.typed;
        // Without a custom name the television shows its own device name again.
        EXPECT_EQ(renamed[0].displayName(), entry.renamedTo->value_or(shown.deviceName));
    }
}

TEST_F(TelevisionSettingsSheetTest, ADoneThatCannotStoreKeepsTheSheetOpenWithItsSentenceAndStoresNothing) {
    auto sheet = make(television());
    // Both a flag and the name are edited before writes break, so the test can see that neither of
    // the two was stored or reported.
    sheet.setPlaysDTS(true);
    sheet.setName("Den");
    fixture.breakWrites();
    EXPECT_FALSE(sheet.done());
    ASSERT_TRUE(sheet.state().failure);
    EXPECT_FALSE(sheet.state().failure->empty());
    EXPECT_EQ(fixture.defaults.value("televisionCapabilities"), std::nullopt);
    EXPECT_TRUE(TelevisionNames::names(fixture.defaults).empty());
    EXPECT_TRUE(renamed.empty());
}

TEST_F(TelevisionSettingsSheetTest, ForgettingStoresNothingEdited) {
    auto sheet = make(television(), true);
    EXPECT_TRUE(sheet.state().canForget);
    EXPECT_FALSE(make(television()).state().canForget);
    // Both edits are made first, so that an accidental save while forgetting would show up in the
    // stored flags or in renamed.
    sheet.setName("Den");
    sheet.setPlaysDTS(true);
    sheet.forgetTelevision();
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(fixture.defaults.value("televisionCapabilities"), std::nullopt);
    EXPECT_TRUE(renamed.empty());
}

}  // namespace
}  // namespace vistagon
