#include "tests/support/PrivateDisplay.h"

#include <chrono>
#include <random>
#include <thread>

namespace vistagon::test {

PrivateDisplay::PrivateDisplay() {
    // A number drawn from a wide range, so that a display a test takes away is not soon taken by another test's
    // server, which would then receive alerts meant for nobody. Xvfb writes the number once it accepts
    // connections, and writes nothing when another server holds it: two tests never share one.
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
        const std::string number = std::to_string(numbers(draw));
        // Without -noreset a server resets whenever its last client leaves (after every xdotool run, as nothing
        // else stays connected), and drops a connection made while it resets: Qt then finds no display.
        server_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"Xvfb", ":" + number, "-displayfd", "1",
                                                                               "-screen", "0", "1280x800x24",
                                                                               "-nolisten", "tcp", "-noreset"},
                                                      folder_.path());
        for (int wait = 0; wait < 600 && server_->running(); ++wait) {
            if (server_->standardOutput() == number + "\n") {
                display_ = ":" + number;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace vistagon::test
