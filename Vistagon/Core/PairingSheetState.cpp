/*
 * Keeps a pairing sheet in step with a shared PhoneRemote. Changes of the remote's invitation and
 * request arrive in remoteChanged(), which compares each with its last seen presence, updates the
 * name draft or the open flag, and only then tells the sheet's own observers. What the sheet shows
 * is computed from the remote on each call, not stored. The user's answer goes back through pair()
 * or dontPair(), while disappeared() declines what is left and closes the pairing.
 */
#include "Vistagon/Core/PairingSheetState.h"

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

// The presence flags start from the remote's current fields, so a request already waiting is not
// taken for an arrival, and an invitation already there closes the sheet once it is withdrawn.
PairingSheetState::PairingSheetState(std::shared_ptr<PhoneRemote> remote, asio::any_io_executor main)
    : remote_(std::move(remote)), main_(std::move(main)), hadInvitation_(remote_->invitation->has_value()),
      hadRequest_(remote_->pairingRequest->has_value()) {
    following_ = remote_->observeFields([this](std::string_view field) { remoteChanged(field); });
}

Subscription PairingSheetState::observeFields(std::function<void(std::string_view field)> callback) {
    return changes_.subscribe(std::move(callback));
}

void PairingSheetState::remoteChanged(std::string_view field) {
    if (field == "pairingRequest") {
        const bool hasRequest = remote_->pairingRequest->has_value();
        // A phone that starts waiting while the sheet is open offers its own name, ready to keep or type over.
        if (hasRequest && !hadRequest_) {
            nameDraft.set(remote_->pairingRequest.get()->deviceName);
            nameFocused.set(true);
        }
        hadRequest_ = hasRequest;
        changes_.notify(field);
    } else if (field == "invitation") {
        const bool hasInvitation = remote_->invitation->has_value();
        // Withdrawn (closed, expired, answered, or the remote stopped): the sheet goes. One shown before the
        // invitation existed keeps waiting for it.
        if (hadInvitation_ && !hasInvitation)
            open.set(false);
        // Recorded on each change: present then absent closes the sheet, absent then absent leaves
        // it open.
        hadInvitation_ = hasInvitation;
        changes_.notify(field);
    }
}

// A waiting request wins over an invitation that is still there; with neither, the sheet shows
// progress.
PairingSheetState::Content PairingSheetState::content() const {
    if (remote_->pairingRequest.get())
        return Content::confirmation;
    return remote_->invitation.get() ? Content::invitation : Content::progress;
}

const std::optional<remote::PairingInvitation>& PairingSheetState::invitation() const {
    return remote_->invitation.get();
}

std::optional<QRCode> PairingSheetState::qrCode() const {
    const auto& shown = invitation();
    if (!shown)
        return std::nullopt;
    return QRCode::make(shown->url());
}

// A code of unexpected length comes back unchanged; otherwise a space goes in after the third
// character.
std::string PairingSheetState::groupedCode(std::string_view code) {
    if (code.size() != remote::PairingCode::length)
        return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string PairingSheetState::codeText() const {
    const auto& shown = invitation();
    return shown ? groupedCode(shown->code) : std::string();
}

std::string PairingSheetState::keyLine() const {
    const auto& shown = invitation();
    if (!shown)
        return {};
    return localized("Check that the device shows the key {}.", remote::PublicKeyPin::shortForm(shown->publicKeyPin));
}

std::string PairingSheetState::question() const {
    const auto& request = remote_->pairingRequest.get();
    return request ? PairingPrompt::question(request->deviceName) : std::string();
}

std::string PairingSheetState::title() { return localized("Pair a Device"); }

std::string PairingSheetState::scanHint() {
    return localized("Scan this code with Vistagon Remote on your phone or tablet, on the same network as this "
                     "computer.");
}

std::string PairingSheetState::codeCaption() { return localized("Or enter this code:"); }

std::string PairingSheetState::nameCaption() { return localized("Name on this computer"); }

std::string PairingSheetState::namePlaceholder() { return localized("Living Room iPad"); }

std::string PairingSheetState::doneButton() { return localized("Done"); }

std::string PairingSheetState::qrLabel() { return localized("Pairing QR code"); }

void PairingSheetState::appeared() { remote_->showsPairingSheet = true; }

void PairingSheetState::disappeared() {
    if (gone_)
        return;
    // Set first, so a second call, even one caused by observers of open, does nothing.
    gone_ = true;
    open.set(false);
    remote_->showsPairingSheet = false;
    remote_->answerPairing(false, std::nullopt);
    // The remote is a parameter, not a capture: parameters move into the coroutine's frame, while
    // a capture would go with the temporary lambda at the end of this statement. The task can
    // therefore outlast the sheet.
    ModelTask::start(main_, [](std::shared_ptr<PhoneRemote> remote) -> asio::awaitable<void> {
        co_await remote->closePairing();
    }(remote_));
}

void PairingSheetState::setNameDraft(std::string text) { nameDraft.set(std::move(text)); }

// Leaves open alone: the sheet goes when the remote withdraws the answered invitation, which
// remoteChanged() sees.
void PairingSheetState::pair() { remote_->answerPairing(true, nameDraft.get()); }

void PairingSheetState::dontPair() { remote_->answerPairing(false, std::nullopt); }

// Escape declines a waiting request; with none it only closes the sheet.
void PairingSheetState::escape() {
    if (content() == Content::confirmation)
        dontPair();
    else
        done();
}

// Only lowers the flag; declining and closing the pairing are left to disappeared().
void PairingSheetState::done() { open.set(false); }

}  // namespace vistagon
