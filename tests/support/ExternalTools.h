#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistagon::test {

struct CommandResult {
    int exitStatus = -1;  ///< -1 when the program could not start or died by a signal
    std::string standardOutput;
    std::string standardError;
};

/// Runs a program with an argument vector (no shell), standard input empty, and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);

/// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

/// A media fixture made once per test process by ffmpeg: `ffmpeg -nostdin -y -v error <arguments> <output>`, where the output
/// is `name` inside a process-wide fixture folder. Later calls with the same name return the same file. Fails the test on error.
std::filesystem::path ffmpegFixture(const std::string& name, const std::vector<std::string>& arguments);

/// The process-wide folder that fixtures are made in (removed at exit).
std::filesystem::path fixtureFolder();

}  // namespace vistagon::test
