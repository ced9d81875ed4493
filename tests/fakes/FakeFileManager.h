#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A private session bus with a file manager on it (tests/fakes/fake_file_manager.py), named in
/// DBUS_SESSION_BUS_ADDRESS while it lives.
struct FakeFileManager {
    FakeFileManager() {
        program = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/python3", (sourceFolder() / "tests/fakes/fake_file_manager.py").string(),
                                     folder.path().string()},
            folder.path());
        eventually([&] { return program->standardOutput().find('\n') != std::string::npos || !program->running(); });
        const auto output = program->standardOutput();
        if (output.find('\n') == std::string::npos) {
            ADD_FAILURE() << "the fake file manager did not start: " << program->standardError();
            return;
        }
        bus = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", output.substr(0, output.find('\n')));
    }
    ~FakeFileManager() {
        bus.reset();
        program->signalGroup(SIGTERM);
        program->waitForExit();
    }
    /// One line "ShowItems URI…" per call, as the calls came.
    std::string events() const { return readFile(folder / "events"); }

    TemporaryFolder folder;
    std::unique_ptr<BackgroundProgram> program;
    std::unique_ptr<ScopedEnvironment> bus;
};

}  // namespace vistagon::test
