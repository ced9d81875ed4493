/*
 * Opens real alerts on a private X display and answers them with keys and clicks sent by xdotool.
 * The display and the application are shared by the whole suite, while the prompt, the last
 * snapshot and the helper threads are new for each test. A test queues a timer and then asks,
 * which blocks in the alert's modal loop; the timer fires inside that loop, records what the
 * widgets show and runs the test's callback. The callback starts a helper thread, whose input ends
 * the loop and yields the answer. Helpers are joined after each test.
 */
#include "Vistagon/Desktop/QtConfirmationPrompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

// A copy of what the alert showed, taken while it was open, so a test can check it after the
// widgets have gone.
struct Alert {
    QString windowTitle;
    QString text;
    QString informativeText;
    QStringList buttons;  // left to right
    QString defaultButton;
    QString focused;
    bool plainText = true;
};

class QtConfirmationPromptTests : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::haveProgram("Xvfb")) << "Xvfb is installed by scripts/install-dependencies.";
        ASSERT_TRUE(test::haveProgram("xdotool")) << "xdotool is installed by scripts/install-dependencies.";
        // The display must be running and both variables set before the application is
        // constructed, because Qt picks its platform and connects at that point.
        display = new test::PrivateDisplay();
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start.";
        ::setenv("DISPLAY", display->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "VistagonAppTests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes before the display it is connected to. Deleting null does nothing,
        // so this also holds when the setup stopped early.
        delete application;
        application = nullptr;
        delete display;
        display = nullptr;
    }

    // Runs `whileOpen` inside the alert's modal loop once it is shown and active, with what the widget tree says
    // it shows.
    ConfirmationAnswer ask(const ConfirmationRequest& request,
                           std::function<void(QMessageBox&, const Alert&)> whileOpen) {
        // Queued before asking, because ask does not return until the alert is closed. With 500
        // retries 10 ms apart, the wait is about five seconds.
        whenActive(std::move(whileOpen), 500);
        return prompt.ask(request);
    }

    void whenActive(std::function<void(QMessageBox&, const Alert&)> whileOpen, int triesLeft) {
        // The lambda is mutable so that the callback can be moved on to the next try instead of
        // being copied.
        QTimer::singleShot(10, [this, whileOpen = std::move(whileOpen), triesLeft]() mutable {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Being shown is not enough: xdotool's keys go to the window with the focus, so input
            // sent before the alert is active would be lost.
            if (box == nullptr || !box->isActiveWindow()) {
                if (triesLeft > 0)
                    return whenActive(std::move(whileOpen), triesLeft - 1);
                ADD_FAILURE() << "No alert became active.";
                // Rejecting the alert ends its modal loop; otherwise the blocked ask would hang
                // the test instead of failing it.
                if (box != nullptr)
                    box->reject();
                return;
            }
            shown = read(*box);
            whileOpen(*box, shown);
        });
    }

    static Alert read(QMessageBox& box) {
        Alert alert{box.windowTitle(), box.text(), box.informativeText(), {}, {}, {}, true};
        auto buttons = box.findChildren<QPushButton*>();
        // findChildren gives no promise of screen order, so the buttons are sorted by their x
        // position.
        std::sort(buttons.begin(), buttons.end(),
                  [](QPushButton* left, QPushButton* right) { return left->x() < right->x(); });
        for (auto* button : buttons) {
            if (!button->isVisible())
                continue;
            alert.buttons << button->text();
            if (button->isDefault())
                alert.defaultButton = button->text();
            if (button->hasFocus())
                alert.focused = button->text();
        }
        // A single label in another format, automatic detection included, turns the result false
        // for good.
        for (auto* label : box.findChildren<QLabel*>())
            alert.plainText = alert.plainText && label->textFormat() == Qt::PlainText;
        return alert;
    }

    // Presses keys into the focused window from another process, as a person at the keyboard would.
    void pressLater(std::vector<std::string> keys) {
        // The command runs on its own thread because the GUI thread has to keep handling events
        // for the keys to arrive.
        helpers.emplace_back([keys = std::move(keys)] {
            std::vector<std::string> argv{"xdotool", "key"};
            argv.insert(argv.end(), keys.begin(), keys.end());
            const auto result = test::runCommand(argv);
            EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        });
    }

    void clickLater(QPushButton& button) {
        // Worked out here on the GUI thread, so the helper gets only numbers and touches no
        // widget. Unscaled, an 80 by 24 button at 300,200 on the screen is clicked at 339,211.
        const QPoint centre = button.mapToGlobal(button.rect().center());
        helpers.emplace_back([x = std::to_string(centre.x()), y = std::to_string(centre.y())] {
            const auto result = test::runCommand({"xdotool", "mousemove", x, y, "click", "1"});
            EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        });
    }

    // The text must match exactly. The reference is good only as long as the box is.
    static QPushButton& button(QMessageBox& box, const QString& text) {
        for (auto* candidate : box.findChildren<QPushButton*>())
            if (candidate->text() == text)
                return *candidate;
        throw std::runtime_error("no such button");
    }

    // The helpers end before the display does.
    void TearDown() override {
        // Destroying a thread that is still joinable would end the whole program.
        for (auto& helper : helpers)
            helper.join();
    }

    std::vector<std::thread> helpers;
    static inline test::PrivateDisplay* display = nullptr;
    static inline QApplication* application = nullptr;
    // A fresh prompt for each test keeps a dismissal in one test from declining the alerts of
    // another.
    QtConfirmationPrompt prompt;
    Alert shown;
};

// The markup in the file name would vanish from the alert if the text were shown as rich text.
const ConfirmationRequest folderRequest{"Play this video on your TV?",
                                        "A message.\n\n/Videos/<b>a</b>.mkv\n\n\u201CAllow Folder\u201D also allows",
                                        "Allow Once", "Allow Folder"};

TEST_F(QtConfirmationPromptTests, ShowsTheTextsAsTheyAreWithCancelLastAndReturnDeclines) {
    // The Tab case checks that Return still declines after the focus was told to move on.
    for (const auto& keys : {std::vector<std::string>{"Return"}, {"Tab", "Return"}, {"KP_Enter"}, {"Escape"}}) {
        const auto answer = ask(folderRequest, [this, &keys](QMessageBox&, const Alert&) { pressLater(keys); });
        EXPECT_EQ(answer, ConfirmationAnswer::declined) << keys.front();
    }
    // These values come from the last pass of the loop, read before its key was sent, so they show
    // the alert as it first opened.
    EXPECT_EQ(shown.windowTitle, "Vistagon");
    EXPECT_EQ(shown.text, "Play this video on your TV?");
    EXPECT_EQ(shown.informativeText.toStdString(), folderRequest.message);
    EXPECT_EQ(shown.buttons, (QStringList{"Allow Once", "Allow Folder", "Cancel"}));
    EXPECT_EQ(shown.defaultButton, "Cancel");
    EXPECT_EQ(shown.focused, "Cancel");
    EXPECT_TRUE(shown.plainText);

    const ConfirmationRequest plain{"Share the Vistagon library on your network?", "Devices…", "Share Library",
                                    std::nullopt};
    // Without an alternative there is no middle button.
    ask(plain, [this](QMessageBox&, const Alert&) { pressLater({"Return"}); });
    EXPECT_EQ(shown.buttons, (QStringList{"Share Library", "Cancel"}));
}

TEST_F(QtConfirmationPromptTests, EachButtonGivesItsAnswer) {
    const struct {
        const char* button;
        ConfirmationAnswer answer;
    } cases[] = {{"Allow Once", ConfirmationAnswer::allowed},
                 {"Allow Folder", ConfirmationAnswer::alternative},
                 {"Cancel", ConfirmationAnswer::declined}};
    for (const auto& [text, expected] : cases) {
        const auto answer =
            ask(folderRequest, [this, text](QMessageBox& box, const Alert&) { clickLater(button(box, text)); });
        EXPECT_EQ(answer, expected) << text;
    }
}

TEST_F(QtConfirmationPromptTests, ASecondRequestWhileOneIsOpenIsDeclinedAtOnce) {
    std::optional<ConfirmationAnswer> second;
    const auto answer = ask(folderRequest, [this, &second](QMessageBox& box, const Alert&) {
        // Runs inside the first alert's modal loop on the same thread, so it has to return at
        // once: the click that closes the first alert comes after it.
        second = prompt.ask(folderRequest);
        clickLater(button(box, "Allow Once"));
    });
    EXPECT_EQ(second, ConfirmationAnswer::declined);
    EXPECT_EQ(answer, ConfirmationAnswer::allowed);
}

TEST_F(QtConfirmationPromptTests, DismissingFromAnotherThreadClosesTheAlertAndEveryLaterOne) {
    const auto answer =
        ask(folderRequest, [this](QMessageBox&, const Alert&) { helpers.emplace_back([this] { prompt.dismiss(); }); });
    EXPECT_EQ(answer, ConfirmationAnswer::declined);
    // A later alert is never shown: should one open, it fails the test and goes.
    QTimer::singleShot(100, [] {
        // Reached during the ask below only if that call runs an event loop, which it does when it
        // wrongly opens an alert.
        if (auto* shownAnyway = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "An alert was shown after the dismissal.";
            shownAnyway->close();
        }
    });
    EXPECT_EQ(prompt.ask(folderRequest), ConfirmationAnswer::declined);
}

}  // namespace
}  // namespace vistagon
