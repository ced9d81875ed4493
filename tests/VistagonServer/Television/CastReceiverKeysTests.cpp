// The pinned keys of Cast receivers in the file the application and MCP sessions share: every check answers from
// the file as another process left it.
#include "VistagonServer/Television/CastReceiverKeys.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Verdict = CastReceiverKeys::Verdict;

TEST(CastReceiverKeys, EachCheckSeesWhatAnotherProcessWroteSinceTheLast) {
    test::TemporaryFolder folder;
    const auto file = folder / "keys.json";
    const CastReceiverKeys::Pin first{1};
    const CastReceiverKeys::Pin second{2};
    CastReceiverKeys ours(file);
    EXPECT_EQ(ours.check("tv", first), Verdict::firstUse);
    EXPECT_EQ(ours.check("tv", first), Verdict::matches);

    // Another process forgets the device and meets a new key.
    CastReceiverKeys theirs(file);
    EXPECT_TRUE(theirs.forget("tv"));
    EXPECT_EQ(theirs.check("tv", second), Verdict::firstUse);
    EXPECT_EQ(ours.check("tv", first), Verdict::changed);
    EXPECT_EQ(ours.check("tv", second), Verdict::matches);

    // The file written over in place, as an editor would.
    test::writeFile(file, R"({"tv":"01)" + std::string(62, '0') + R"("})");
    EXPECT_EQ(ours.check("tv", second), Verdict::changed);
    EXPECT_EQ(ours.check("tv", first), Verdict::matches);

    // Forgotten elsewhere, the next key is trusted again; a damaged file pins nothing.
    EXPECT_TRUE(theirs.forget("tv"));
    EXPECT_EQ(ours.check("tv", second), Verdict::firstUse);
    test::writeFile(file, "{not json");
    EXPECT_EQ(ours.check("tv", first), Verdict::firstUse);
    EXPECT_EQ(theirs.pin("tv"), first);
}

}  // namespace
}  // namespace vistagon
