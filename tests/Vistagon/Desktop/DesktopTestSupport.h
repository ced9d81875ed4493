#pragma once

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPoint>

#include "Vistagon/Desktop/QtMainExecutor.h"
#include "tests/support/Commands.h"
#include "tests/support/PrivateDisplay.h"

namespace vistagon::test {

/// The home, runtime and XDG folders of a launch of the application: `folder`'s "home", "run", "config", "data" and
/// "cache", as environment variables.
inline std::map<std::string, std::string> privateFolders(const std::filesystem::path& folder) {
    return {{"HOME", (folder / "home").string()},
            {"XDG_RUNTIME_DIR", (folder / "run").string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()}};
}

/// The windows named exactly `title` that are mapped on `display` now.
inline std::vector<std::string> visibleWindows(const std::string& display, const std::string& title) {
    const auto result =
        runCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::vector<std::string> windows;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            windows.push_back(line);
    return windows;
}

/// trayer, a system tray of the kind many desktops have, docked at the top right of `display` and as wide as the
/// icons it holds; its output goes to `folder`.
inline std::unique_ptr<BackgroundProgram> startTrayer(const std::string& display, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return std::make_unique<BackgroundProgram>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                                        "--widthtype", "request", "--height", "24"},
                                               folder, std::map<std::string, std::string>{{"DISPLAY", display}});
}

/// The middle of the one icon trayer holds on `display`, for xdotool's clicks; nothing while it holds none.
inline std::optional<QPoint> trayerIconCentre(const std::string& display) {
    // trayer's is the one window called "panel".
    const auto found =
        runCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", "^panel$"});
    const auto window = found.standardOutput.substr(0, found.standardOutput.find('\n'));
    if (found.exitStatus != 0 || window.empty())
        return std::nullopt;
    const auto geometry =
        runCommand({"env", "DISPLAY=" + display, "xdotool", "getwindowgeometry", "--shell", window}).standardOutput;
    std::map<std::string, int> values;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    // Empty, the tray is a sliver of its border.
    if (values["WIDTH"] < values["HEIGHT"])
        return std::nullopt;
    return QPoint(values["X"] + values["WIDTH"] / 2, values["Y"] + values["HEIGHT"] / 2);
}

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

    DisplayApplication(const DisplayApplication&) = delete;
    DisplayApplication& operator=(const DisplayApplication&) = delete;
    ~DisplayApplication() {
        if (application_ == nullptr)
            return;
        // Qt's QML animation timer leaves the thread's animation clock only from a queued call once its last
        // animation stops, and the application's end deletes that timer but not the clock, which outlives it. Without
        // that call, the next application of this process ticks a deleted timer at its first animation. Items deleted
        // later stop their animations and queue that call in turn.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::sendPostedEvents();
        }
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

/// Qt's thread as a test's main loop, as in the application: a private display with the process's application object
/// on it, and the main executor on Qt's event queue. Nothing until `start`: a test that re-runs itself in a private
/// namespace starts it in the copy inside only. `await` runs Qt's events until the operation ends.
class QtMainLoop {
public:
    QtMainLoop() = default;
    ~QtMainLoop() {
        // Work still queued goes with the context, before the application object it posts to.
        context_.reset();
        application_.reset();
    }
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    /// Whether the display and the application could be had.
    bool start() {
        application_ = std::make_unique<DisplayApplication>();
        if (!application_->ready())
            return false;
        context_ = std::make_unique<QtMainContext>();
        return true;
    }
    DisplayApplication& application() { return *application_; }

    boost::asio::any_io_executor executor() { return QtMainExecutor(*context_); }

    /// Runs `operation` on Qt's thread and returns its result, or rethrows; throws when it has not ended in a
    /// minute.
    template <typename T>
    T await(boost::asio::awaitable<T> operation) {
        struct Outcome {
            bool done = false;
            std::exception_ptr failure;
            std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        };
        // Shared: a handler that comes after the minute must not write into a frame that is gone.
        auto outcome = std::make_shared<Outcome>();
        if constexpr (std::is_void_v<T>)
            boost::asio::co_spawn(executor(), std::move(operation), [outcome](std::exception_ptr failure) {
                outcome->failure = failure;
                outcome->done = true;
            });
        else
            boost::asio::co_spawn(executor(), std::move(operation), [outcome](std::exception_ptr failure, T value) {
                outcome->failure = failure;
                if (!failure)
                    outcome->value.emplace(std::move(value));
                outcome->done = true;
            });
        if (!DisplayApplication::processUntil([&] { return outcome->done; }, std::chrono::minutes(1)))
            throw std::runtime_error("the operation did not end on Qt's thread in time");
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*outcome->value);
    }

private:
    std::unique_ptr<DisplayApplication> application_;
    std::unique_ptr<QtMainContext> context_;
};

/// A suite of tests of Qt objects that need no display: the process's core application object while it runs.
class CoreApplicationTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "VistagonDesktopTests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            coreApplication = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete coreApplication;
        coreApplication = nullptr;
    }

private:
    static inline QCoreApplication* coreApplication = nullptr;
};

/// The message boxes on screen now.
inline std::vector<QMessageBox*> openMessageBoxes() {
    std::vector<QMessageBox*> boxes;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

/// A suite of window tests on one private display, with helpers that press keys or click from other processes
/// while the test runs Qt's events; they end before the test does.
class OnDisplayTest : public testing::Test {
protected:
    static void SetUpTestSuite() { application = new DisplayApplication(); }
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(application->ready()) << "Xvfb and xdotool are installed by scripts/install-dependencies.";
    }
    void TearDown() override { joinHelpers(); }

    /// Runs xdotool with `arguments` from a thread of its own.
    void xdotoolLater(std::vector<std::string> arguments) {
        helpers_.emplace_back([arguments = std::move(arguments)] {
            std::vector<std::string> argv{"xdotool"};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            const auto result = runCommand(argv);
            EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        });
    }
    void joinHelpers() {
        for (auto& helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    static inline DisplayApplication* application = nullptr;

private:
    std::vector<std::thread> helpers_;
};

}  // namespace vistagon::test
