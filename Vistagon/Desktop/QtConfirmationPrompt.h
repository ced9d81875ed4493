#pragma once

#include <atomic>
#include <memory>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon {

/// The alert as a Qt Widgets message box, shown by the alert program (`QtConfirmationAlert`). The process's
/// application object is made on the first request (on the main thread, which must then stay the one that asks) and
/// kept for the rest of the process; the box's own modal loop runs Qt's events while it is open.
class QtConfirmationPrompt {
public:
    QtConfirmationPrompt();
    ~QtConfirmationPrompt();

    /// Shows the alert and blocks until it is answered or dismissed. Main thread only; never throws. Plain text
    /// only; Return chooses "Cancel". Asked while another alert of this prompt is open, declines at once.
    ConfirmationAnswer ask(const ConfirmationRequest& request);
    /// Any thread: closes the open alert, which then counts as declined, and declines every later request.
    void dismiss();

private:
    struct Open;
    // The open alert, or null; set and cleared on the main thread, read by `dismiss` from any thread.
    std::shared_ptr<Open> open_;
    std::atomic<bool> asking_ = false;
};

}  // namespace vistagon
