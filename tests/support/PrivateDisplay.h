#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A private X server (Xvfb) on a free display number, for alerts under test; `display()` is empty when none started.
class PrivateDisplay {
public:
    PrivateDisplay() {
        namespace fs = std::filesystem;
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            const int number = 100 + static_cast<int>((::getpid() + attempt * 7) % 800);
            const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            server_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"Xvfb", ":" + std::to_string(number),
                                                                                   "-screen", "0", "1280x800x24",
                                                                                   "-nolisten", "tcp"},
                                                          folder_.path());
            for (int wait = 0; wait < 200 && server_->running() && !fs::exists(socket); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (server_->running() && fs::exists(socket))
                display_ = ":" + std::to_string(number);
        }
    }

    const std::string& display() const { return display_; }

private:
    TemporaryFolder folder_;
    std::unique_ptr<BackgroundProgram> server_;
    std::string display_;
};

}  // namespace vistagon::test
