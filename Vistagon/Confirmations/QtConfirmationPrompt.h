#pragma once

#include <atomic>
#include <memory>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon {

/// The alert as a Qt Widgets message box. The process's application object is made on the first request (on the
/// main thread, which must then stay the one that asks) and kept for the rest of the process; the box's own modal
/// loop runs Qt's events while it is open.
class QtConfirmationPrompt : public ConfirmationPrompt {
public:
    QtConfirmationPrompt();
    ~QtConfirmationPrompt() override;

    /// Whether Qt's display connection can be made now: an X display that accepts a connection, or the platform
    /// that QT_QPA_PLATFORM names when it is not X.
    static bool displayAvailable();

    ConfirmationAnswer ask(const ConfirmationRequest& request) override;
    void dismiss() override;

private:
    struct Open;
    // The open alert, or null; set and cleared on the main thread, read by `dismiss` from any thread.
    std::shared_ptr<Open> open_;
    std::atomic<bool> asking_ = false;
};

}  // namespace vistagon
