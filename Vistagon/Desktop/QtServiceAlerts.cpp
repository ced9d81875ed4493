/*
 * Shows an alert as a message box without blocking and resumes the awaiting coroutine once the box
 * closes. `build` makes the box and hands back pointers to its buttons and check box; `show` ties
 * the coroutine's handler to the box's `finished` signal before opening it. The answer is read
 * from the widgets while they still exist and then posted to the handler's executor.
 */
#include "Vistagon/Desktop/QtServiceAlerts.h"

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

// The box, its buttons in order and its check box; shown by the caller.
struct Box {
    // Not owned here: the box deletes itself after closing and takes its buttons and check box
    // along, so these pointers are good only until then.
    QMessageBox* box = nullptr;
    std::vector<QAbstractButton*> buttons;
    QCheckBox* suppression = nullptr;
};

Box build(const ServiceAlert& alert) {
    Box built;
    auto* box = new QMessageBox();
    built.box = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Vistagon"));
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(qtText(alert.message));
    box->setInformativeText(qtText(alert.informative));
    // This pass has to follow `setInformativeText`, because Qt creates that label only when the
    // text is set. `qt_msgbox_label` is Qt's own name for the label of the main text.
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        if (label->objectName() == QStringLiteral("qt_msgbox_label")) {
            QFont heading = label->font();
            heading.setBold(true);
            label->setFont(heading);
        }
    }
    // One role for all, so that every platform's layout keeps the given order.
    for (const auto& title : alert.buttons)
        built.buttons.push_back(box->addButton(qtText(title), QMessageBox::ActionRole));
    // A focused auto-default button would take Return for itself, so the property stays on for the
    // chosen one alone. With two buttons and `returnButton` 1, the second is the default; an index
    // that matches no button sets no default here.
    for (std::size_t index = 0; index < built.buttons.size(); ++index) {
        auto* button = qobject_cast<QPushButton*>(built.buttons[index]);
        const bool returns = index == alert.returnButton;
        button->setAutoDefault(returns);
        if (returns)
            box->setDefaultButton(button);
    }
    if (alert.suppression) {
        built.suppression = new QCheckBox(qtText(*alert.suppression), box);
        box->setCheckBox(built.suppression);
    }
    if (alert.scrollingText) {
        auto* scrolling = new QPlainTextEdit(qtText(*alert.scrollingText), box);
        scrolling->setReadOnly(true);
        scrolling->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        scrolling->setMinimumSize(520, 220);
        // Above the buttons: the box's grid keeps them in its last row.
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            auto* buttonBox = box->findChild<QDialogButtonBox*>();
            // Rows count from 0, so this is the first row past the existing ones: with 4 rows, the
            // text goes into row 4 and the buttons move to row 5, both across all columns.
            const int row = grid->rowCount();
            if (buttonBox != nullptr) {
                grid->removeWidget(buttonBox);
                grid->addWidget(scrolling, row, 0, 1, grid->columnCount());
                grid->addWidget(buttonBox, row + 1, 0, 1, grid->columnCount());
            } else {
                grid->addWidget(scrolling, row, 0, 1, grid->columnCount());
            }
        }
    }
    return built;
}

}  // namespace

// Not a coroutine: the box answers through the handler that the awaiting coroutine hands in.
asio::awaitable<ServiceAlertAnswer> QtServiceAlerts::show(ServiceAlert alert) {
    // The initiation runs when the returned awaitable is awaited, not when `show` is called. By
    // then the parameter may be gone, so the alert is moved into the lambda.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(ServiceAlertAnswer)>(
        [alert = std::move(alert)](auto handler) {
            // Qt's connections copy what they hold; the handler moves only.
            auto answer = std::make_shared<decltype(handler)>(std::move(handler));
            const auto built = build(alert);
            QObject::connect(built.box, &QMessageBox::finished, built.box, [built, answer](int) {
                ServiceAlertAnswer result;
                const auto* clicked = built.box->clickedButton();
                for (std::size_t index = 0; index < built.buttons.size(); ++index)
                    if (built.buttons[index] == clicked)
                        result.button = index;
                // Closed without a button (the window's close box): the button Return would have pressed.
                if (clicked == nullptr)
                    for (std::size_t index = 0; index < built.buttons.size(); ++index)
                        if (built.buttons[index] == built.box->defaultButton())
                            result.button = index;
                result.suppressed = built.suppression != nullptr && built.suppression->isChecked();
                auto executor = asio::get_associated_executor(*answer);
                // Posted, not called, so that the coroutine resumes outside the `finished` signal
                // even when it belongs to this same thread. The handler is moved out and can be
                // called only once.
                asio::post(executor, [answer, result]() mutable { std::move (*answer)(result); });
            });
            // `open` returns at once and leaves the box to the application's event loop, where
            // `exec` would run a nested loop inside the coroutine's start.
            built.box->open();
            built.box->raise();
            built.box->activateWindow();
        },
        asio::use_awaitable);
}

}  // namespace vistagon
