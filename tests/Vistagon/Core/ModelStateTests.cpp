/*
 * Covers what the television model rests on: observable fields, tile names, the state of a new
 * model and the storage that a live AppCore supplies. An observed field tells its own observers
 * and a shared ChangeSignal, which passes on the field's name. Some fields stay silent when a
 * write leaves the value equal and others report it all the same, and the tests fix which of the
 * model's fields do which. The model tests run once for each kind of main executor, while the
 * others build what they need themselves.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Simulator/SimulatedRenderer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(ObservedTest, ComparedFieldsTellOnlyOfChangesAndOthersOfEveryWrite) {
    ChangeSignal model;
    std::vector<std::string> told;
    // Both fields report to this one signal, so `told` shows the order of writes across fields,
    // whereas `own` hears only the compared one.
    const auto all = model.subscribe([&](std::string_view field) { told.push_back(std::string(field)); });
    Observed<int> compared("compared", model, 1);
    Observed<int, Notify::always> always("always", model, 1);
    int comparedCalls = 0;
    auto own = compared.observe([&] { ++comparedCalls; });

    compared.set(1);
    always.set(1);
    compared.set(2);
    // An in-place change is one write; one that leaves the value as it was tells nobody.
    compared.modify([](int& value) { value += 0; });
    always.modify([](int& value) { value += 0; });
    compared.modify([](int& value) { value *= 3; });
    EXPECT_EQ(compared.get(), 6);
    // Two calls, for 1 to 2 and for 2 to 6. Setting 1 again and adding 0 left the value equal, so
    // they do not count.
    EXPECT_EQ(comparedCalls, 2);
    // In order: the equal set of `always`, compared.set(2), adding 0 to `always`, and the step
    // from 2 to 6.
    EXPECT_EQ(told, (std::vector<std::string>{"always", "compared", "always", "compared"}));

    own.cancel();
    compared.set(7);
    EXPECT_EQ(comparedCalls, 2);
    EXPECT_FALSE(own.active());
}

TEST(ObservedTest, ASubscriptionOutlivingItsSignalIsHarmless) {
    Subscription kept;
    {
        ChangeSignal signal;
        kept = signal.subscribe([](std::string_view) {});
        EXPECT_EQ(signal.subscriberCount(), 1u);
    }
    // The signal is already destroyed here, so cancelling must not reach back into it.
    kept.cancel();
    EXPECT_FALSE(kept.active());
}

TEST(TileNameTest, DropsTheTelevisionTagAndBlanksButKeepsLineBreaks) {
    struct Case {
        std::string deviceName;
        std::optional<std::string> customName;
        std::string shown;
    };
    // The tag goes only when a name follows: "[TV]" alone, even with blanks behind it, stays
    // untouched, as the tile would otherwise be empty. The match is case-sensitive, so "[tv]"
    // stays. Tabs and the Unicode blanks U+00A0, U+2003 and U+3000 are trimmed, a line feed is
    // not.
    const std::vector<Case> cases = {
        {"Samsung", std::string("[TV] Den"), "Den"},
        {"[TV] Living Room", std::nullopt, "Living Room"},
        {"Samsung", std::string("[TV]"), "[TV]"},
        {"Samsung", std::string("[TV]  "), "[TV]  "},
        {"Samsung", std::string(" \t Kitchen \u00a0"), "Kitchen"},
        {"Samsung", std::string("\u3000Bedroom\u2003"), "Bedroom"},
        {"Samsung", std::string("Hall\n"), "Hall\n"},
        {"Samsung", std::string("\nAttic"), "\nAttic"},
        {"[tv] Lower case", std::nullopt, "[tv] Lower case"},
        {"Plain", std::nullopt, "Plain"},
    };
    for (const auto& entry : cases) {
        Television television;
        television.deviceName = entry.deviceName;
        // A custom name wins over the device name, so the device name of those cases never appears
        // in the expected column.
        television.customName = entry.customName;
        EXPECT_EQ(tileName(television), entry.shown) << entry.customName.value_or(entry.deviceName);
    }
}

// The parameter picks the main executor: true for the posting queue, false for the io_context.
// Behaviour has to be the same on both.
class ModelStateTest : public testing::TestWithParam<bool> {
protected:
    test::ModelHarness harness{test::ModelHarness::Options::posting(GetParam())};
    TelevisionsModel& model() { return *harness.model; }
};

TEST_P(ModelStateTest, ANewModelHasNothingYetAndStartsNothing) {
    auto& model = this->model();
    EXPECT_TRUE(model.televisions->empty());
    EXPECT_EQ(model.running.get(), nullptr);
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_EQ(model.slideshow.get(), (SlideshowConfiguration{std::nullopt, 5}));
    EXPECT_EQ(model.libraryRevision.get(), 0);
    EXPECT_EQ(model.loops.runningCount(), 0u);
    // Lets anything queued during construction run, so that a loop or timer started there would
    // show up as a pending sleep on the clock.
    harness.settle();
    EXPECT_EQ(harness.clock.pendingSleeps(), 0u);
}

TEST_P(ModelStateTest, EqualWritesTellNobodyOnComparedFieldsAndEveryoneOnTheOthers) {
    auto& model = this->model();
    std::vector<std::string> told;
    const auto all = model.observeFields([&](std::string_view field) { told.push_back(std::string(field)); });
    model.playbackStatus.set("Playing on the TV.");
    model.televisions.set({Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr)});
    // Forgets the two writes above, which only gave the fields a value to repeat.
    told.clear();

    // Each write in this group repeats what the field holds already: the status set above, and
    // otherwise a new model's values, such as revision 0 or a slideshow with no device and 5
    // seconds.
    model.playbackStatus.set("Playing on the TV.");
    model.error.set(std::nullopt);
    model.busy.set(false);
    model.videoQueues.set(UpNextQueues());
    model.sleepTimers.set({});
    model.slideshow.set(SlideshowConfiguration{});
    model.photosExport.set(std::nullopt);
    model.libraryRevision.set(0);
    EXPECT_TRUE(told.empty());

    // These three fields tell of every write, even a modify that changes nothing, so their
    // observers must not take a call as proof of a new value.
    model.televisions.set(model.televisions.get());
    model.playbackByDevice.set({});
    model.photoQueues.modify([](auto&) {});
    EXPECT_EQ(told, (std::vector<std::string>{"televisions", "playbackByDevice", "photoQueues"}));
}

TEST_P(ModelStateTest, TheServerAddressIsTrimmedAndMissingGivesNothing) {
    auto& model = this->model();
    EXPECT_EQ(model.preferredServerAddress(), "");
    // Stored after the model was built, so the address has to be read from the settings on the
    // call and not kept from the start.
    harness.defaults->setString("serverAddress", " 10.77.0.1\n");
    EXPECT_EQ(model.preferredServerAddress(), "10.77.0.1");
}

TEST_P(ModelStateTest, TheLibraryVideoCountAddsUpTheGroups) {
    auto& model = this->model();
    EXPECT_EQ(model.libraryVideoCount(), 0u);
    // Three files in one group and four in the other give 7.
    model.libraryGroups.set({LibraryGroup("/A", "A", {"/A/1.mkv", "/A/2.mkv", "/A/3.mkv"}),
                             LibraryGroup("/B", "B", {"/B/1.mkv", "/B/2.mkv", "/B/3.mkv", "/B/4.mkv"})});
    EXPECT_EQ(model.libraryVideoCount(), 7u);
}

INSTANTIATE_TEST_SUITE_P(MainExecutors, ModelStateTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "PostingQueue" : "IoContext"; });

TEST(AppCoreTest, TheLiveStorageHoldsTheCoresStoresAndTheApplicationsSettings) {
    // The folder, the clock and the io_context are declared before the core so that they outlive
    // it: the configuration holds the clock's address and an executor of `main`, and locals are
    // destroyed in reverse order.
    test::TemporaryFolder folder;
    test::ManualClock clock;
    auto defaults = std::make_shared<Defaults>(folder / "defaults.json");
    boost::asio::io_context main;
    AppCore::Configuration configuration;
    configuration.main = main.get_executor();
    configuration.defaults = defaults;
    configuration.dataFolder = folder / "data";
    configuration.clock = &clock;
    AppCore core(configuration);
    const auto storage = TelevisionsModel::Storage::live(core);
    // Equal pointers mean that the model shares the core's history object and, further down, the
    // application's settings, instead of opening its own.
    EXPECT_EQ(storage.history, core.history());
    EXPECT_EQ(storage.history->directory(), folder / "data" / "PlaybackHistory");
    EXPECT_EQ(storage.sessions->file(), folder / "data" / "TelevisionSessions.json");
    EXPECT_EQ(storage.streams->file(), folder / "data" / "RecentStreams.json");
    EXPECT_EQ(storage.choices->file(), folder / "data" / "TrackChoices.json");
    EXPECT_EQ(storage.preferences, defaults);
    EXPECT_EQ(storage.server, std::nullopt);
    EXPECT_EQ(storage.monitorInterval, 5.0);
    EXPECT_TRUE(storage.findsCastDevices);

    // Nothing runs `main` in this test, so work posted to it stays queued and only the
    // construction is checked.
    TelevisionsModel model(storage, core.modelServices());
    EXPECT_TRUE(model.televisions->empty());
    EXPECT_FALSE(model.busy.get());
}

}  // namespace
}  // namespace vistagon
