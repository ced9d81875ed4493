// The services' own costs: the feedback log's anonymizing on the main thread beside sed -E with the same rules, the
// update feed's verification beside openssl, and the bytes usage signals take on the wire.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "Platform/Crypto.h"
#include "Platform/Log.h"
#include "Platform/Reports/HttpUpdateFeed.h"
#include "Platform/Reports/HttpUsageSignals.h"
#include "Vistagon/Core/Feedback.h"
#include "tests/support/Commands.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;

// Each message holds an address with a port, a device id and a path with spaces under the home
// folder, so all the rules have work to do in each record. The number makes the records differ.
std::vector<LogRecord> records() {
    std::vector<LogRecord> made;
    for (int i = 0; i < 3000; ++i)
        made.push_back({std::chrono::system_clock::now(), "app.norvedal.vistagon", "Playback", LogLevel::notice,
                        "GET http://192.168.1.20:8200/video/" + std::to_string(i)
                            + " from uuid:4d696e69-444c-164e for "
                              "/home/ann/Films/Anna ("
                            + std::to_string(i) + ").mkv on UE55"});
    return made;
}

void SessionLogOf3000Records(benchmark::State& state) {
    // Made once outside the loop, so only the anonymizing is timed.
    const auto given = records();
    for (auto _ : state)
        benchmark::DoNotOptimize(Feedback::sessionLog(given, "/home/ann", {}));
}
BENCHMARK(SessionLogOf3000Records)->Unit(benchmark::kMillisecond);

void SedWithTheSameRules(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "vistagon-bench-log.txt";
    {
        // The block closes the stream, so the lines are on disk before sed reads the file.
        std::ofstream out(file);
        for (const auto& record : records())
            out << Feedback::logLine(record) << "\n";
    }
    const std::string script = "s#/home/ann#~#g; s#(~|/home|/media|/mnt|/run/media|/srv|/tmp|/var/tmp)/.*#<path>#; "
                               "s#\\b([0-9]{1,3}\\.){3}[0-9]{1,3}(:[0-9]+)?\\b#<address>#g; "
                               "s#uuid:[0-9A-Fa-f-]+#<device>#g";
    // The time includes starting sed and reading the file, which the benchmark above does not
    // have.
    for (auto _ : state)
        benchmark::DoNotOptimize(test::runCommand({"sed", "-E", script, file.string()}));
    fs::remove(file);
}
BENCHMARK(SedWithTheSameRules)->Unit(benchmark::kMillisecond);

// Makes a fresh key pair and a signed feed with openssl. The steps depend on each other: the feed
// file and the key must exist before signing, and the results are read back last.
struct SignedFeed {
    SignedFeed() {
        folder = fs::temp_directory_path() / "vistagon-bench-feed";
        fs::create_directories(folder);
        feed = R"({"items":[{"version":"120","shortVersion":"0.2","downloadPage":"https://norvedal.app/d"}]})";
        // The spaces go in before the closing brace, where JSON allows them, and bring the text to
        // 1,048,575 bytes, one short of 1 MiB.
        feed.insert(feed.size() - 1, std::string(1024 * 1024 - feed.size() - 1, ' '));
        // The file must hold exactly the bytes of `feed`, since the signature made from the file
        // is later checked against the string.
        std::ofstream(folder / "feed.json", std::ios::binary) << feed;
        test::runCommand({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (folder / "key.pem").string()});
        test::runCommand({"openssl", "pkey", "-in", (folder / "key.pem").string(), "-pubout", "-out",
                          (folder / "public.pem").string()});
        test::runCommand({"openssl", "pkey", "-in", (folder / "key.pem").string(), "-pubout", "-outform", "DER", "-out",
                          (folder / "public.der").string()});
        // Ed25519 signs the message itself and not a digest made beforehand, so -rawin is needed.
        test::runCommand({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (folder / "key.pem").string(), "-in",
                          (folder / "feed.json").string(), "-out", (folder / "feed.json.sig").string()});
        std::ifstream der(folder / "public.der", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(der)), {});
        // The DER form of an Ed25519 public key is a 12-byte header followed by the 32 raw key
        // bytes, so the last 32 bytes are the key.
        key = crypto::base64Encoded(bytes.substr(bytes.size() - 32));
        std::ifstream sig(folder / "feed.json.sig", std::ios::binary);
        signature.assign((std::istreambuf_iterator<char>(sig)), {});
    }
    // Both benchmarks use the same folder name. Each removes it on leaving, so they must run one
    // after the other.
    ~SignedFeed() { fs::remove_all(folder); }
    fs::path folder;
    std::string feed, key, signature;
};

void VerifyAOneMiBFeed(benchmark::State& state) {
    const SignedFeed signed_;
    // The feed offers version 120 and the call below passes 118, so the offered one is the higher.
    for (auto _ : state)
        benchmark::DoNotOptimize(HttpUpdateFeed::judge(signed_.feed, signed_.signature, signed_.key, "118"));
}
BENCHMARK(VerifyAOneMiBFeed)->Unit(benchmark::kMillisecond);

// Each iteration starts a process that reads the key, the feed and the signature from disk; the
// benchmark above has all three in memory.
void OpensslVerifiesTheSameFeed(benchmark::State& state) {
    const SignedFeed signed_;
    for (auto _ : state)
        benchmark::DoNotOptimize(test::runCommand(
            {"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", (signed_.folder / "public.pem").string(),
             "-in", (signed_.folder / "feed.json").string(), "-sigfile", (signed_.folder / "feed.json.sig").string()}));
}
BENCHMARK(OpensslVerifiesTheSameFeed)->Unit(benchmark::kMillisecond);

void BytesPer100Signals(benchmark::State& state) {
    std::vector<std::pair<std::string, UsageSignals::Parameters>> batch;
    for (int i = 0; i < 100; ++i)
        batch.push_back({"Playback.started",
                         {{"tvModel", "UE55"},
                          {"mediaKind", "video"},
                          {"fileType", "mkv"},
                          {"origin", "window"},
                          {"result", "playing"},
                          {"delivery", "direct"}}});
    const UsageSignalsConfiguration configuration{"APP-0123456789", "6a1c0e9f27b84d53a0c4e2f18d7b93e5"};
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = HttpUsageSignals::body(batch, configuration, std::string(64, 'a'), std::string(36, 'B')).size();
    // The size of the body for the whole batch of 100 signals, taken from the last iteration;
    // divide by 100 for one signal.
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BytesPer100Signals);

}  // namespace
