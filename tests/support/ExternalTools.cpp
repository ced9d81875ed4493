#include "tests/support/ExternalTools.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "tests/support/TestSupport.h"

namespace vistagon::test {

std::filesystem::path fixtureFolder() {
    static std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    return folder->path();
}

std::filesystem::path ffmpegFixture(const std::string& name, const std::vector<std::string>& arguments) {
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard lock(mutex);
    if (const auto found = made.find(name); found != made.end())
        return found->second;
    const auto output = fixtureFolder() / name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(output.string());
    const auto result = runCommand(argv);
    EXPECT_EQ(result.exitStatus, 0) << "ffmpeg could not make the fixture " << name << ": " << result.standardError;
    made.emplace(name, output);
    return output;
}

}  // namespace vistagon::test
