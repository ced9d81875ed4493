#pragma once

#include <string>
#include <vector>

// Running outside programs from tests and benchmarks; free of GoogleTest so benchmarks can link it.
namespace vistagon::test {

struct CommandResult {
    int exitStatus = -1;  ///< -1 when the program could not start or died by a signal
    std::string standardOutput;
    std::string standardError;
    /// The program's peak resident memory, for benchmarks; Linux counts the caller's at the start in it.
    long peakMemoryKiB = 0;
};

/// Runs a program with an argument vector (no shell), standard input empty, and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);

/// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

}  // namespace vistagon::test
