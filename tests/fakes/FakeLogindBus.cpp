/*
 * Runs a Python program as a child process and takes the first line it prints as the address of a
 * private bus, which DBUS_SYSTEM_BUS_ADDRESS names until destruction. After that, test and child
 * share the temporary folder: setState writes state.json into it and events reads the log back.
 * Only prepareForSleep goes over the bus itself.
 */
#include "tests/fakes/FakeLogindBus.h"

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"

namespace vistagon::test {

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        found.push_back(line);
    return found;
}

}  // namespace

FakeLogindBus::FakeLogindBus() {
    // Debian's python3 has dbus-python and GLib; a python of another origin on PATH may not.
    program_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/python3", (sourceFolder() / "tests/fakes/fake_logind.py").string(),
                                 folder_.path().string()},
        folder_.path());
    // Also stops waiting when the program exits, so a failed start is reported at once; the check
    // for a newline below tells the two outcomes apart.
    const bool started = eventually([&] {
        const auto output = program_->standardOutput();
        return output.find('\n') != std::string::npos || !program_->running();
    });
    const auto output = program_->standardOutput();
    if (!started || output.find('\n') == std::string::npos) {
        ADD_FAILURE() << "the fake logind did not start (dbus-daemon and python3-dbus come with "
                         "scripts/install-dependencies): "
                      << program_->standardError();
        return;
    }
    address_ = output.substr(0, output.find('\n'));
    bus_ = std::make_unique<ScopedEnvironment>("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

FakeLogindBus::~FakeLogindBus() {
    // The variable goes first, so it never names a bus that is already shutting down.
    bus_.reset();
    if (program_) {
        program_->signalGroup(SIGTERM);  // the fake and its dbus-daemon
        program_->waitForExit();
    }
}

void FakeLogindBus::setState(const nlohmann::json& state) {
    // Written under another name and then renamed, so the fake never reads a half-written state.
    const auto temporary = folder_ / "state.json.new";
    writeFile(temporary, state.dump());
    std::filesystem::rename(temporary, folder_ / "state.json");
}

nlohmann::json FakeLogindBus::stateWithSession(unsigned uid) {
    return {{"LidClosed", false},
            {"HandleLidSwitch", "suspend"},
            {"sessions", {{{"id", "c1"}, {"uid", uid}, {"active", true}, {"remote", false}}}}};
}

void FakeLogindBus::prepareForSleep(bool sleeping) const {
    // --print-reply makes dbus-send wait for the answer, so an error reply shows in the exit
    // status.
    const auto result = runCommand({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.login1",
                                    "/org/freedesktop/login1", "app.norvedal.vistagon.FakeLogind.EmitPrepareForSleep",
                                    sleeping ? "boolean:true" : "boolean:false"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
}

std::vector<std::string> FakeLogindBus::events() const { return lines(readFile(folder_ / "events")); }

std::vector<std::string> FakeLogindBus::waitForEvents(std::size_t count) const {
    // A timeout is not reported here: the caller gets the shorter list and its own check fails.
    eventually([&] { return events().size() >= count; });
    return events();
}

}  // namespace vistagon::test
