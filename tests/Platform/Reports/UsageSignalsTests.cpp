/*
 * Runs HttpUsageSignals against a recording endpoint and a temporary folder, then judges it by the
 * requests that arrive. A test builds settings from its own sink and folder, calls initialize
 * before the signals it wants accepted, and uses flush to push out what is still waiting. The
 * recorded requests are then counted, or joined into one list of signals to compare.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/Crypto.h"
#include "Platform/JsonCoding.h"
#include "Platform/Reports/HttpUsageSignals.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

const UsageSignalsConfiguration configuration{"APP-1", "6a1c0e9f27b84d53a0c4e2f18d7b93e5"};

HttpUsageSignals::Settings settingsFor(const test::RecordingSink& sink, const test::TemporaryFolder& folder) {
    HttpUsageSignals::Settings settings;
    settings.endpoint = sink.url("/v2/");
    settings.installationFile = folder / "Usage" / "installation";
    // Three, so four accepted signals make one full batch and leave one over for the flush.
    settings.batchSize = 3;
    settings.batchDelay = std::chrono::hours(1);  // only size and flush send in these tests
    settings.requestTimeout = std::chrono::milliseconds(500);
    return settings;
}

// Each body decodes to an array of signals. They are joined in request order, so after batches of
// three and one, index 3 is the lone signal of the second request.
std::vector<nlohmann::json> signalsIn(const std::vector<test::RecordingSink::Request>& requests) {
    std::vector<nlohmann::json> signals;
    for (const auto& request : requests)
        for (const auto& signal : JsonCoding::decode(request.body))
            signals.push_back(signal);
    return signals;
}

TEST(UsageSignalsTests, SignalsGoInBatchesAsAnAnonymousUserOfThisInstallation) {
    test::RecordingSink sink;
    test::TemporaryFolder folder;
    HttpUsageSignals signals(settingsFor(sink, folder));
    // Not held back for later: the first signal to arrive is the one sent after initialize.
    signals.send("Dropped.beforeInitialize", {});
    signals.initialize(configuration);
    signals.send("Setup.firstLaunch", {});
    signals.send("Feature.upNext", {{"origin", "window"}});
    signals.send("Playback.finished", {{"tvModel", "unknown"}, {"fileType", "mkv"}});
    signals.send("Feature.seek", {{"origin", "phone"}});
    // The sink is read straight after this, so flush has to return only once the last request has
    // arrived.
    signals.flush();

    const auto requests = sink.requests();
    ASSERT_EQ(requests.size(), 2u) << "a full batch of three, then the rest at the flush";
    const auto sent = signalsIn(requests);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["type"], "Setup.firstLaunch");
    EXPECT_EQ(sent[2]["payload"], (nlohmann::json{{"tvModel", "unknown"}, {"fileType", "mkv"}}));
    EXPECT_EQ(sent[3]["appID"], "APP-1");

    const std::string installation = test::readFile(folder / "Usage" / "installation");
    EXPECT_EQ(sent[0]["clientUser"], crypto::sha256Hex(installation + configuration.salt));
    EXPECT_EQ(sent[0]["sessionID"], sent[3]["sessionID"]);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "Usage" / "installation").c_str(), &status), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(HttpUsageSignals::installationID(folder / "Usage" / "installation"), installation) << "kept";
}

TEST(UsageSignalsTests, TerminatingDropsWhatWaitsAndTakesNoMore) {
    test::RecordingSink sink;
    test::TemporaryFolder folder;
    HttpUsageSignals signals(settingsFor(sink, folder));
    signals.initialize(configuration);
    signals.send("Setup.firstLaunch", {});
    // One signal is below the batch size of three, so it is still waiting here.
    signals.terminate();
    signals.send("Feature.seek", {});
    signals.flush();
    EXPECT_TRUE(sink.requests().empty());
}

TEST(UsageSignalsTests, ABatchTheEndpointDoesNotTakeIsTriedOnceMoreThenDropped) {
    for (const auto answer : {test::RecordingSink::Answer::serverError, test::RecordingSink::Answer::slow,
                              test::RecordingSink::Answer::huge}) {
        // A fresh sink for each answer, so the count starts at zero.
        test::RecordingSink sink;
        sink.answer(answer);
        test::TemporaryFolder folder;
        HttpUsageSignals signals(settingsFor(sink, folder));
        signals.initialize(configuration);
        signals.send("Setup.firstLaunch", {});
        signals.flush();
        signals.flush();
        EXPECT_EQ(sink.requests().size(), 2u) << static_cast<int>(answer);
    }
}

}  // namespace
}  // namespace vistagon
