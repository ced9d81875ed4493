#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// What the person answered: the order is the alert's button order, "Cancel" last.
enum class ConfirmationAnswer {
    /// "Cancel", Return, or the session's input ended while the alert was open.
    declined = 0,
    /// The allow button.
    allowed = 1,
    /// The alternative button.
    alternative = 2,
};

/// One alert: the title above the message, then the allow button, the alternative (when given) and "Cancel".
struct ConfirmationRequest {
    std::string title;
    std::string message;
    std::string allow;
    std::optional<std::string> alternative;

    friend bool operator==(const ConfirmationRequest&, const ConfirmationRequest&) = default;
};

/// Asks the person at this computer with a modal alert. The desktop alert runs in a program of its own
/// (`AlertProcessPrompt`), so a display that goes away can end that program but never the session that asked; the
/// entry point picks the prompt.
class ConfirmationPrompt {
public:
    virtual ~ConfirmationPrompt() = default;

    /// The prompt of this computer: the alert program installed beside this executable, which declines whenever no
    /// display can show its alert, or one that declines every request when the program is missing.
    static std::unique_ptr<ConfirmationPrompt> forThisComputer();

    /// Shows the alert and completes when it is answered or dismissed; never throws. Plain text only; Return
    /// chooses "Cancel". Asked while another alert of this prompt is open, declines at once. The awaiting
    /// executor must run one handler at a time.
    virtual boost::asio::awaitable<ConfirmationAnswer> ask(ConfirmationRequest request) = 0;

    /// Any thread, once the asking side has gone away: closes the open alert, which then counts as declined, and
    /// declines every later request without showing it.
    virtual void dismiss() = 0;
};

/// The prompt of a computer without a display: every request is declined.
class DecliningConfirmationPrompt : public ConfirmationPrompt {
public:
    boost::asio::awaitable<ConfirmationAnswer> ask(ConfirmationRequest) override {
        co_return ConfirmationAnswer::declined;
    }
    void dismiss() override {}
};

}  // namespace vistagon
