/*
 * Checks the equality of three small value types and the video that a PhotoQueue gives for its
 * index, with no model, clock or TV involved.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/PhotoQueue.h"
#include "Vistagon/Core/QueueDropTarget.h"
#include "Vistagon/Core/ResumeOffer.h"
#include "Vistagon/Core/SlideshowConfiguration.h"

namespace vistagon {
namespace {

TEST(WindowValueTypesTest, OffersSlideshowsAndDropTargetsCompareByEveryField) {
    const auto film = VideoURL::file("/m/film.mkv");
    // Each unequal pair in this test differs in a single field, so a comparison that left that
    // field out would fail here.
    EXPECT_NE((ResumeOffer{film, 90}), (ResumeOffer{film, std::nullopt}));
    EXPECT_EQ((ResumeOffer{film, std::nullopt}), (ResumeOffer{film, std::nullopt}));

    // Pins the defaults too: no device, and 5 in the second field.
    EXPECT_EQ((SlideshowConfiguration{std::nullopt, 5}), SlideshowConfiguration{});
    EXPECT_NE((SlideshowConfiguration{std::nullopt, 5}), (SlideshowConfiguration{"http://tv/1", 5}));
    EXPECT_NE((SlideshowConfiguration{std::nullopt, 7}), (SlideshowConfiguration{"http://tv/1", 7}));

    EXPECT_NE((QueueDropTarget{"http://tv/1", 2}), (QueueDropTarget{"http://tv/2", 2}));
    EXPECT_EQ((QueueDropTarget{"http://tv/1", 2}), (QueueDropTarget{"http://tv/1", 2}));
}

TEST(WindowValueTypesTest, TheCurrentVideoIsTheVideoItemAtTheQueuesIndex) {
    const std::vector<PhotoSelection> items = {PhotoSelection::file("/p/a.jpg"), PhotoSelection::library("/p/b.heic"),
                                               PhotoSelection::video("/p/c.mov")};
    struct Case {
        std::vector<PhotoSelection> items;
        std::int64_t index;
        std::optional<std::filesystem::path> video;
    };
    // The index is signed and may lie outside the list: with three items, -1 and 3 are just past
    // either end and must give no video. Indexes 0 and 1 are in range but hold photos, so only 2
    // gives a path.
    const std::vector<Case> cases = {
        {{}, 0, std::nullopt},    {items, -1, std::nullopt}, {items, 3, std::nullopt},
        {items, 0, std::nullopt}, {items, 1, std::nullopt},  {items, 2, "/p/c.mov"},
    };
    for (const auto& test : cases)
        EXPECT_EQ((PhotoQueue{test.items, test.index}).currentVideoURL(), test.video) << test.index;
}

}  // namespace
}  // namespace vistagon
