/*
 * Pins the sentences people read for the television errors, by building each error through its
 * factory and comparing what() with the full text. The code and kind of a fault are checked too,
 * since callers can read them separately.
 */
#include "VistagonServer/Television/TelevisionError.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

TEST(TelevisionErrorTest, EveryCaseHasItsSentence) {
    const std::pair<TelevisionError, const char*> cases[] = {
        {TelevisionError::rejected("GetVolume"), "The television did not complete GetVolume."},
        {TelevisionError::fault("Seek", " 701 ", "Transition not available"),
         "Seek failed (UPnP  701 ): Transition not available."},
        {TelevisionError::invalidAddress(), "Enter the television\u2019s IPv4 address."},
        {TelevisionError::notFound(), "No UPnP playback service found at that address. Check that the TV is on."},
    };
    for (const auto& [error, sentence] : cases)
        EXPECT_STREQ(error.what(), sentence);
    // The blanks around the code are kept as received, which is also why the sentence above has
    // two spaces before 701.
    EXPECT_EQ(cases[1].first.code(), " 701 ");
    EXPECT_EQ(cases[1].first.kind(), TelevisionError::Kind::fault);
}

}  // namespace
}  // namespace vistagon
