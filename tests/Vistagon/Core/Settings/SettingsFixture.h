#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Defaults.h"
#include "Platform/FileLock.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// Settings of their own in a temporary folder, and the usage signals a page sends.
struct SettingsFixture {
    using Signal = std::pair<std::string, std::map<std::string, std::string>>;

    SettingsSignal signal() {
        return [this](std::string name, std::map<std::string, std::string> parameters) {
            signals.emplace_back(std::move(name), std::move(parameters));
        };
    }
    static Signal changed(const std::string& setting, const std::string& value) {
        return {"Settings.changed", {{"setting", setting}, {"value", value}}};
    }
    /// From now on every write fails (its lock cannot be taken); reads go on.
    void breakWrites() {
        const auto lock = FileLock::lockFileFor(defaults.file());
        std::filesystem::remove(lock);
        std::filesystem::create_directories(lock);
    }

    TemporaryFolder folder;
    Defaults defaults{folder / "settings.json"};
    std::vector<Signal> signals;
};

}  // namespace vistagon::test
