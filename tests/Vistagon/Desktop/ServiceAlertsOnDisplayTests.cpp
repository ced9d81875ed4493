// The services' alerts on a real display: the crash prompt as a person sees and answers it.
#include "Vistagon/Desktop/QtServiceAlerts.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Platform/Defaults.h"
#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// Fixture for alerts whose coroutines run on the Qt main context. They move forward while a test
// pumps events through processUntil, so a test waits by pumping and must not block the thread.
class ServiceAlertsOnDisplay : public test::OnDisplayTest {
protected:
    static std::vector<QMessageBox*> openBoxes() { return test::openMessageBoxes(); }

    // Matches the whole label exactly and gives null when no button has it, which is why the
    // callers assert before they dereference.
    static QAbstractButton* button(QMessageBox& box, const QString& text) {
        for (auto* candidate : box.buttons())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    // Clicks the button from another process, as a person at the mouse would.
    void clickLater(QAbstractButton& button) {
        // xdotool moves the pointer in screen coordinates, so the button's own centre has to be
        // mapped to global ones first.
        const QPoint centre = button.mapToGlobal(button.rect().center());
        xdotoolLater({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    }

    // Declared before `main`, because the executor is built from this context.
    QtMainContext context;
    asio::any_io_executor main{QtMainExecutor(context)};
};

TEST_F(ServiceAlertsOnDisplay, ThreeCrashesBringOnePromptASecondLaterAndItsAnswerSendsEachOnce) {
    test::TemporaryFolder folder;
    test::ManualClock clock;
    Defaults defaults(folder / "defaults.json");
    test::RecordingCrashReporter reporter;
    QtServiceAlerts alerts;
    const BundleInfo bundle(nlohmann::json{{"CFBundleShortVersionString", "0.1"},
                                           {"CFBundleVersion", "42"},
                                           {"VistagonSentryDSN", "https://key@reports.example/9"}});
    Diagnostics diagnostics({main, clock, defaults, reporter, alerts, bundle, "/home/ann"});
    // All three crashes are captured before any event is processed, so a single prompt has to
    // cover them.
    for (int crash = 0; crash < 3; ++crash)
        reporter.capture(CrashEvent::make("fatal"));
    QApplication::processEvents();
    // Time is moved only once something sleeps on the clock, so that the 999 ms and the 1 ms below
    // count towards a wait that has already begun.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return clock.pendingSleeps() > 0; }));
    clock.advance(999ms);
    // The condition is never true, so this pumps for the full 300 ms and gives a prompt that came
    // too early the time to show itself.
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    EXPECT_TRUE(openBoxes().empty()) << "the prompt waits a second";
    clock.advance(1ms);
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [] { return !openBoxes().empty() && openBoxes()[0]->isActiveWindow(); }));
    // Pumps on after the first box, as a second or third prompt might come slightly later.
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    ASSERT_EQ(openBoxes().size(), 1u) << "one prompt for all three";
    auto& box = *openBoxes()[0];
    EXPECT_EQ(box.text(), QStringLiteral("Vistagon quit unexpectedly"));
    // A QLabel left to itself guesses the format and may draw text as markup, so each label has to
    // be set to plain text.
    for (auto* label : box.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    auto* send = button(box, QStringLiteral("Send Report"));
    auto* dontSend = button(box, QStringLiteral("Don't Send"));
    ASSERT_NE(send, nullptr);
    ASSERT_NE(dontSend, nullptr);
    EXPECT_LT(send->mapToGlobal(QPoint()).x(), dontSend->mapToGlobal(QPoint()).x()) << "the buttons in order";
    EXPECT_EQ(box.defaultButton(), dontSend) << "Return declines";
    ASSERT_NE(box.checkBox(), nullptr);
    EXPECT_EQ(box.checkBox()->text(), QStringLiteral("Remember my choice"));
    application->screenshot(test::binaryFolder() / "screenshots" / "crash-prompt.png");

    clickLater(*send);
    // The count must be exactly 3: a report sent twice in the same turn would step over it and
    // fail the wait.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return reporter.sent.size() == 3; }));
    EXPECT_TRUE(openBoxes().empty());
    EXPECT_EQ(diagnostics.mode(), Diagnostics::Mode::ask) << "not remembered";
}

TEST_F(ServiceAlertsOnDisplay, ReturnPressesTheChosenButtonAndTheLongTextScrolls) {
    QtServiceAlerts alerts;
    ServiceAlert alert;
    alert.message = "Send the log?";
    alert.informative = "<b>not bold</b>";
    alert.buttons = {"Send", "Don't Send", "Cancel"};
    // Counted from zero, so 2 is "Cancel", the same index the answer reports below.
    alert.returnButton = 2;
    alert.suppression = "Remember";
    alert.scrollingText = std::string(200, 'x') + "\n" + "line two";
    std::optional<ServiceAlertAnswer> answer;
    // The coroutine stays suspended in show() until the box is answered. `answer` is empty until
    // then, which is what the last wait polls.
    asio::co_spawn(
        main, [&]() -> asio::awaitable<void> { answer = co_await alerts.show(alert); }, asio::detached);
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [] { return !openBoxes().empty() && openBoxes()[0]->isActiveWindow(); }));
    auto& box = *openBoxes()[0];
    EXPECT_EQ(box.informativeText(), QStringLiteral("<b>not bold</b>"));
    auto* scrolling = box.findChild<QPlainTextEdit*>();
    ASSERT_NE(scrolling, nullptr);
    EXPECT_TRUE(scrolling->isReadOnly());
    EXPECT_TRUE(scrolling->isVisible());
    // Set through the widget and not by a click, which leaves the keyboard focus alone for the
    // Return that follows.
    box.checkBox()->setChecked(true);
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->button, 2u);
    EXPECT_TRUE(answer->suppressed);
}

}  // namespace
}  // namespace vistagon
