#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"

// A PulseAudio server of the test's own (free of GoogleTest, for benchmarks too): started as a child with its
// runtime, state and configuration in a private folder, no default script, two null sinks at 48 kHz ("first", the
// default, and "second") and an anonymous native socket in that folder. Nothing of the machine's sound is touched.
namespace vistagon::test {

class PrivatePulseAudio {
public:
    /// Starts the server and waits until it answers; throws std::runtime_error when it does not within 15 s.
    PrivatePulseAudio();
    ~PrivatePulseAudio();

    /// The server address for clients: "unix:<folder>/native".
    std::string server() const;
    /// Ends the server (its clients lose their connection).
    void stop();
    /// Starts it again on the same socket.
    void start();
    /// Runs pactl against this server.
    CommandResult pactl(const std::vector<std::string>& arguments) const;
    /// Starts recording a sink's monitor as raw 48 kHz stereo 16-bit into a file of the private folder.
    std::unique_ptr<BackgroundProgram> record(const std::string& sink, const std::filesystem::path& file) const;
    const std::filesystem::path& folder() const { return folder_; }
    /// The environment for the server and its tools.
    std::map<std::string, std::string> environment() const;

private:
    /// Where a program of the server's writes its standard output and error.
    std::filesystem::path outputFolder(const std::string& name) const;

    std::filesystem::path folder_;
    std::unique_ptr<BackgroundProgram> daemon_;
};

/// Frames (from the start of a raw 48 kHz stereo 16-bit recording) where a loud sound starts after at least
/// `quietFrames` of near silence.
std::vector<std::int64_t> soundOnsets(const std::string& raw, std::int64_t quietFrames = 4800);

}  // namespace vistagon::test
