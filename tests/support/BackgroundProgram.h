#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistagon::test {

/// An outside program that runs beside a test: started from an argument vector (never a shell) with standard input
/// the null device and standard output and error written to files, so a test can read them at any time. A program
/// still running when the object goes is killed and reaped, with everything it started (its process group). Free
/// of GoogleTest, so benchmarks use it too.
class BackgroundProgram {
public:
    /// `outputFolder` receives "stdout" and "stderr"; `environment` adds to (or replaces in) the test's own.
    BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFolder,
                      const std::map<std::string, std::string>& environment = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    /// Signals the program alone.
    void signal(int number) const;
    /// Signals the program and everything it started.
    void signalGroup(int number) const;
    /// The raw wait status once the program has ended within `limit`; nothing when it still runs.
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(30));
    bool running();
    /// Ends the program (SIGTERM, then SIGKILL to its group after 5 s) and reaps it; idempotent.
    void end();

    std::string standardOutput() const;
    std::string standardError() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFolder_;
};

}  // namespace vistagon::test
