#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// What the fake records when the power helper takes its lid lock.
inline const std::string lidLockTaken =
    "inhibit sleep:handle-lid-switch|Vistagon|A TV is playing from this computer with its lid closed|block";

/// A private system bus with a stand-in for logind (fake_logind.py) on it, never the machine's own. While it lives,
/// `DBUS_SYSTEM_BUS_ADDRESS` names it, so this process's logind calls reach it. Fails the test when it cannot start.
class FakeLogindBus {
public:
    FakeLogindBus();
    ~FakeLogindBus();

    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    /// The machine the fake pretends to be (see fake_logind.py); read by the fake at every call.
    void setState(const nlohmann::json& state);
    /// A state with one active local session of `uid` and the lid open, for the common case.
    static nlohmann::json stateWithSession(unsigned uid);

    /// Sends logind's PrepareForSleep signal: true as the machine goes to sleep, false as it wakes.
    void prepareForSleep(bool sleeping) const;

    /// The events so far: "inhibit WHAT|WHO|WHY|MODE", "released", "suspend".
    std::vector<std::string> events() const;
    /// Waits until there are at least `count` events; the events then.
    std::vector<std::string> waitForEvents(std::size_t count) const;

private:
    TemporaryFolder folder_;
    std::unique_ptr<BackgroundProgram> program_;
    std::string address_;
    std::unique_ptr<ScopedEnvironment> bus_;
};

}  // namespace vistagon::test
