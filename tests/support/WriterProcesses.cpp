/*
 * Runs the current test again in several processes of the same executable and checks how each
 * ended. The parent hands every child its index, the writer count and a shared folder through
 * environment variables, and the index is also how a test body tells which part it plays. Writers
 * meet through empty files in that folder, which exists until the parent has waited for them all.
 */
#include "tests/support/WriterProcesses.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* indexVariable = "VISTAGON_TEST_WRITER";
constexpr const char* meetingVariable = "VISTAGON_TEST_WRITERS_MEET";
constexpr const char* countVariable = "VISTAGON_TEST_WRITERS";

fs::path readyFile(const fs::path& meeting, int index) { return meeting / ("ready-" + std::to_string(index)); }

}  // namespace

std::optional<int> writerIndex() {
    const char* index = std::getenv(indexVariable);
    // A test takes the parent's part on this answer; without it a writer would start writers of
    // its own.
    if (!index)
        return std::nullopt;
    return std::atoi(index);
}

void waitForTheOtherWriters() {
    const fs::path meeting = std::getenv(meetingVariable);
    const int count = std::atoi(std::getenv(countVariable));
    // Written before the wait, which counts this writer's own file too.
    writeFile(readyFile(meeting, *writerIndex()), "");
    const bool met = eventually([&] {
        for (int other = 0; other < count; ++other)
            if (!fs::exists(readyFile(meeting, other)))
                return false;
        return true;
    });
    ASSERT_TRUE(met) << "the other writers never became ready";
}

void runWriterProcesses(int count, const std::map<std::string, std::string>& environment) {
    const TemporaryFolder meeting;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // Without colour codes the text searched for below stays in one piece.
    const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_color=no",
                                           std::string("--gtest_filter=") + test->test_suite_name() + "."
                                               + test->name()};
    std::vector<std::unique_ptr<BackgroundProgram>> writers;
    for (int index = 0; index < count; ++index) {
        auto variables = environment;
        // Set after the copy, so these three win over the caller's `environment`.
        variables[indexVariable] = std::to_string(index);
        variables[meetingVariable] = meeting.path().string();
        variables[countVariable] = std::to_string(count);
        const auto output = meeting / ("output-" + std::to_string(index));
        fs::create_directories(output);
        writers.push_back(std::make_unique<BackgroundProgram>(argv, output, variables));
    }
    // Waiting starts once all are running, because no writer gets past the meeting alone.
    for (int index = 0; index < count; ++index) {
        auto& writer = *writers[static_cast<std::size_t>(index)];
        const auto status = writer.waitForExit(std::chrono::minutes(2));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "writer " << index << " failed:\n"
            << writer.standardOutput() << writer.standardError();
        // GoogleTest also exits with 0 when the filter matches nothing.
        EXPECT_NE(writer.standardOutput().find("[  PASSED  ] 1 test"), std::string::npos)
            << "writer " << index << " ran no test:\n"
            << writer.standardOutput();
    }
}

}  // namespace vistagon::test
