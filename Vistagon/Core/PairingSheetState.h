#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/QRCode.h"
#include "RemoteProtocol/Pairing.h"
#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/PhoneRemote.h"

namespace vistagon {

/// Every decision of the pairing sheet, which shows the invitation (a QR code, the code to type and the key to
/// compare) and, while a phone waits, the question whether to pair it under a name on this computer. The view only
/// lays these out and forwards its buttons, keys and appearance here.
///
/// One per time the sheet is shown; lives on the main executor with the remote. It follows the remote's pairing
/// request and invitation from its creation on.
class PairingSheetState {
    ChangeSignal changes_;

public:
    enum class Content {
        /// Pairing is being opened: a progress indicator stands where the code goes.
        progress,
        invitation,
        confirmation,
    };

    PairingSheetState(std::shared_ptr<PhoneRemote> remote, boost::asio::any_io_executor main);
    PairingSheetState(const PairingSheetState&) = delete;
    PairingSheetState& operator=(const PairingSheetState&) = delete;

    /// The text of the name field.
    Observed<std::string> nameDraft{"nameDraft", changes_};
    /// Whether the name field has the keyboard focus.
    Observed<bool> nameFocused{"nameFocused", changes_, false};
    /// False once the sheet closes itself (the invitation was withdrawn) or was closed ("Done", Escape).
    Observed<bool> open{"open", changes_, true};

    /// Every observed field's writes (and the remote's request and invitation), with the field's name.
    Subscription observeFields(std::function<void(std::string_view field)> callback);

    Content content() const;
    /// The invitation shown, if any.
    const std::optional<remote::PairingInvitation>& invitation() const;
    /// The QR code of the invitation's URL; none without an invitation (or when it cannot be made: the code can
    /// still be typed).
    std::optional<QRCode> qrCode() const;
    /// The invitation's code as two groups of three digits, leading zeros kept: "012 345".
    std::string codeText() const;
    /// "Check that the device shows the key 0123 4567 89ab cdef."
    std::string keyLine() const;
    /// "Pair “<name>” with Vistagon?" for the waiting phone; empty without one.
    std::string question() const;

    // The sheet's fixed texts.
    static std::string title();
    static std::string scanHint();
    static std::string codeCaption();
    static std::string nameCaption();
    static std::string namePlaceholder();
    static std::string doneButton();
    /// The accessible name of the QR image.
    static std::string qrLabel();
    /// Two groups of three digits of a six-digit code; another code as it is.
    static std::string groupedCode(std::string_view code);

    // What the view forwards.

    /// The sheet is on screen: the remote asks in it.
    void appeared();
    /// The sheet went, whatever closed it: a waiting phone is refused, then pairing closes.
    void disappeared();
    void setNameDraft(std::string text);
    /// "Pair": approves the waiting phone under the name in the field (its own name when that is blank or equal).
    void pair();
    /// "Don't Pair": refuses it; the invitation comes back.
    void dontPair();
    /// Escape: in the confirmation it refuses the phone and the sheet stays; otherwise it closes the sheet.
    void escape();
    /// "Done".
    void done();

private:
    void remoteChanged(std::string_view field);

    std::shared_ptr<PhoneRemote> remote_;
    boost::asio::any_io_executor main_;
    bool hadInvitation_ = false;
    bool hadRequest_ = false;
    bool gone_ = false;
    Subscription following_;
};

}  // namespace vistagon
