/*
 * Starts a Node script and learns everything from its standard output: the first line is the DSN,
 * and later lines are events as JSON. The constructor waits for that first line. Events are parsed
 * afresh from the whole output at each call, so waiting for them is just asking again.
 */
#include "tests/support/SentrySink.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/Eventually.h"

namespace vistagon::test {

SentrySink::SentrySink() {
    const auto source = sourceFolder();
    if (!std::filesystem::exists(source / "node_modules/sentry-testkit")) {
        ADD_FAILURE() << "sentry-testkit is missing: run npm ci in " << source;
        return;
    }
    program_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"node", (source / "tests/peers/sentry-sink.mjs").string()}, folder_.path());
    // Waits for the line's end and not for any output, so a half-written DSN is not taken.
    const bool started = eventually([&] { return program_->standardOutput().find('\n') != std::string::npos; });
    if (!started) {
        ADD_FAILURE() << "the crash-report sink did not start: " << program_->standardError();
        return;
    }
    const std::string output = program_->standardOutput();
    dsn_ = output.substr(0, output.find('\n'));
}

SentrySink::~SentrySink() = default;

std::vector<nlohmann::json> SentrySink::events() const {
    std::vector<nlohmann::json> events;
    if (!program_)
        return events;
    std::istringstream lines(program_->standardOutput());
    std::string line;
    std::getline(lines, line);  // the DSN
    while (std::getline(lines, line)) {
        // Parsed without exceptions: a last line that is still being written is left out now and
        // found whole by a later call.
        if (auto event = nlohmann::json::parse(line, nullptr, false); !event.is_discarded())
            events.push_back(std::move(event));
    }
    return events;
}

std::vector<nlohmann::json> SentrySink::waitForEvents(std::size_t count) const {
    // The wait's outcome is not passed on: after a timeout the caller gets fewer than `count`
    // events.
    eventually([&] { return events().size() >= count; });
    return events();
}

}  // namespace vistagon::test
