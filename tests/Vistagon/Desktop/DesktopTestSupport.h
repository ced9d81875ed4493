#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>

#include "tests/support/Commands.h"
#include "tests/support/PrivateDisplay.h"

namespace vistagon::test {

/// A private X display and the process's application object on it, for one suite of window tests.
class DisplayApplication {
public:
    DisplayApplication() {
        if (!haveProgram("Xvfb") || !haveProgram("xdotool"))
            return;
        display_ = std::make_unique<PrivateDisplay>();
        if (display_->display().empty())
            return;
        ::setenv("DISPLAY", display_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        static int argc = 1;
        static char name[] = "VistagonDesktopTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }

    /// Whether the display and the application could be had.
    bool ready() const { return application_ != nullptr; }
    const std::string& display() const { return display_->display(); }

    /// Runs Qt's events until `condition` holds or `limit` passes; whether it held.
    static bool processUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > limit.count())
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    /// The whole screen as a PNG for a person to look at.
    void screenshot(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        runCommand({"import", "-display", display(), "-window", "root", file.string()});
    }

private:
    std::unique_ptr<PrivateDisplay> display_;
    std::unique_ptr<QApplication> application_;
};

}  // namespace vistagon::test
