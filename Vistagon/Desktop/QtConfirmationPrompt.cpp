#include "Vistagon/Desktop/QtConfirmationPrompt.h"

#include <mutex>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vistagon {

namespace {

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The process's one application object, made on the main thread at the first alert and never destroyed (other
// threads may still run when the process ends).
void ensureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "Vistagon";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // No window of ours closing may end anything: the alerts come and go while the session runs.
    QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace

struct QtConfirmationPrompt::Open {
    std::mutex lock;
    QPointer<QMessageBox> box;
    bool dismissed = false;
};

QtConfirmationPrompt::QtConfirmationPrompt() : open_(std::make_shared<Open>()) {}
QtConfirmationPrompt::~QtConfirmationPrompt() = default;

ConfirmationAnswer QtConfirmationPrompt::ask(const ConfirmationRequest& request) {
    // One alert at a time: a second request while one is open is a refusal, never a stacked alert.
    if (asking_.exchange(true))
        return ConfirmationAnswer::declined;
    ensureApplication();

    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Vistagon"));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(text(request.title));
    box.setInformativeText(text(request.message));
    // Names and paths from outside are never markup; Qt reads the informative text as rich text when it can.
    for (auto* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        // The title stands out above the message, as an alert's heading does.
        if (label->objectName() == QStringLiteral("qt_msgbox_label")) {
            QFont heading = label->font();
            heading.setBold(true);
            label->setFont(heading);
        }
    }

    // All buttons share one role so every platform layout keeps the order they are added in.
    auto* allow = box.addButton(text(request.allow), QMessageBox::ActionRole);
    QPushButton* alternative =
        request.alternative ? box.addButton(text(*request.alternative), QMessageBox::ActionRole) : nullptr;
    auto* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    // Return chooses "Cancel" wherever the focus is: the other buttons never take Return for themselves.
    for (auto* button : {allow, alternative})
        if (button != nullptr) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);

    {
        const std::lock_guard lock(open_->lock);
        if (open_->dismissed) {
            asking_ = false;
            return ConfirmationAnswer::declined;
        }
        open_->box = &box;
    }
    box.show();
    box.raise();
    box.activateWindow();
    cancel->setFocus();
    box.exec();
    {
        const std::lock_guard lock(open_->lock);
        open_->box = nullptr;
    }
    asking_ = false;

    const auto* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == allow)
        return ConfirmationAnswer::allowed;
    if (clicked != nullptr && clicked == alternative)
        return ConfirmationAnswer::alternative;
    return ConfirmationAnswer::declined;
}

void QtConfirmationPrompt::dismiss() {
    const std::lock_guard lock(open_->lock);
    open_->dismissed = true;
    if (QMessageBox* box = open_->box) {
        // Queued to the box's own thread; the box cannot go away before the event is posted, as it waits for
        // this lock before it is destroyed, and a destroyed box's events are dropped.
        QMetaObject::invokeMethod(
            box, [box] { box->done(QDialog::Rejected); }, Qt::QueuedConnection);
    }
}

}  // namespace vistagon
