#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// The crash-report service's local stand-in from npm (sentry-testkit, tests/peers/sentry-sink.mjs) on a loopback
/// port, for as long as the object lives. Fails the test when it cannot start.
class SentrySink {
public:
    SentrySink();
    ~SentrySink();

    /// "http://<key>@127.0.0.1:<port>/4242".
    const std::string& dsn() const { return dsn_; }
    /// The events received so far, as sent.
    std::vector<nlohmann::json> events() const;
    /// Waits (generously) until at least `count` events came; the events then.
    std::vector<nlohmann::json> waitForEvents(std::size_t count) const;

private:
    TemporaryFolder folder_;
    std::unique_ptr<BackgroundProgram> program_;
    std::string dsn_;
};

}  // namespace vistagon::test
