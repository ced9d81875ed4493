// Pairing on this computer: the invitation and its watcher, the user's confirmation in the sheet or the prompt, and
// the device list after an approval.
#include "Vistagon/Core/PhoneRemote.h"

#include <algorithm>
#include <chrono>

#include "Platform/AsyncChannel.h"
#include "Platform/Text.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto invitationCheck = 2s;
constexpr int deviceListReads = 20;
constexpr auto deviceListPause = 100ms;

}  // namespace

asio::awaitable<void> PhoneRemote::openPairing() {
    if (!server_ || !hostHandler)
        co_return;
    const auto host = hostHandler();
    if (!host)
        co_return;
    invitation.set(server_->openPairing(*host));
    if (invitationExpiry_)
        invitationExpiry_->cancel();
    invitationExpiry_ = ModelTask::start(services_.main, invitationWatcher(weak_from_this(), server_, clock()));
}

asio::awaitable<void> PhoneRemote::invitationWatcher(std::weak_ptr<PhoneRemote> weak,
                                                     std::shared_ptr<remote::RemoteServer> server, Clock& clock) {
    for (;;) {
        try {
            co_await clock.sleep(invitationCheck);
        } catch (const std::exception&) {
            // Only a cancelled watcher's sleep fails.
            co_return;
        }
        const auto remote = weak.lock();
        if (!remote || !remote->invitation.get())
            co_return;
        if (server->isPairingOpen())
            continue;
        // A phone the user still has to answer keeps the invitation until the answer.
        if (!remote->pairingAnswer_) {
            remote->invitation.set(std::nullopt);
            co_return;
        }
    }
}

asio::awaitable<void> PhoneRemote::closePairing() {
    invitation.set(std::nullopt);
    if (invitationExpiry_)
        invitationExpiry_->cancel();
    if (server_)
        server_->closePairing();
    co_return;
}

asio::awaitable<remote::PairingAnswer> PhoneRemote::askToPair(std::string deviceName) {
    if (services_.server.uiTesting) {
        invitation.set(std::nullopt);
        co_return remote::PairingAnswer::approved();
    }
    if (activate)
        activate();
    auto answer = remote::PairingAnswer::declined();
    if (showsPairingSheet) {
        // One question at a time: the phone already waiting keeps its place.
        if (pairingAnswer_)
            co_return remote::PairingAnswer::declined();
        // Stored before the request is shown, so an answer given at once finds it.
        const auto waiting = std::make_shared<AsyncChannel<remote::PairingAnswer>>();
        pairingAnswer_ = waiting;
        pairingRequest.set(PairingRequest{deviceName});
        std::optional<remote::PairingAnswer> received;
        std::exception_ptr abandoned;
        try {
            received = co_await waiting->receive();
        } catch (const std::exception&) {
            abandoned = std::current_exception();
        }
        if (abandoned) {
            // The phone's request went away unanswered: its question goes too.
            if (pairingAnswer_ == waiting) {
                pairingAnswer_.reset();
                pairingRequest.set(std::nullopt);
            }
            std::rethrow_exception(abandoned);
        }
        answer = received.value_or(remote::PairingAnswer::declined());
    } else if (prompt) {
        auto asking = prompt->ask(deviceName);
        const bool approved = co_await std::move(asking);
        answer = approved ? remote::PairingAnswer::approved() : remote::PairingAnswer::declined();
    }
    endConfirmation(answer);
    co_return answer;
}

void PhoneRemote::endConfirmation(const remote::PairingAnswer& answer) {
    if (answer.isApproved() && services_.reports)
        services_.reports->featureUsed(ModelFeature::phonePaired, CommandContext{});
    VistagonLog::remote().notice("Pairing {}", answer.isApproved() ? "approved" : "declined");
    invitation.set(std::nullopt);
    if (invitationExpiry_)
        invitationExpiry_->cancel();
    const auto* approved = std::get_if<remote::PairingAnswer::Approved>(&answer.value);
    if (approved && server_) {
        spawn([server = server_, name = approved->name](std::shared_ptr<PhoneRemote> remote) {
            return remote->refreshDevicesAfterPairing(server, name);
        });
    }
}

void PhoneRemote::answerPairing(bool approved, std::optional<std::string> name) {
    const auto request = pairingRequest.get();
    pairingRequest.set(std::nullopt);
    std::optional<std::string> chosen;
    if (name) {
        const auto trimmed = text::trimmedWhitespaceAndNewlines(*name);
        // The phone's own name stays its name: no second copy is stored as a custom one.
        if (!trimmed.empty() && !(request && trimmed == request->deviceName))
            chosen = std::string(trimmed);
    }
    if (pairingAnswer_)
        pairingAnswer_->send(approved ? remote::PairingAnswer::approved(std::move(chosen))
                                      : remote::PairingAnswer::declined());
    pairingAnswer_.reset();
}

asio::awaitable<void> PhoneRemote::refreshDevicesAfterPairing(std::shared_ptr<remote::RemoteServer> server,
                                                              std::optional<std::string> name) {
    // The server records the phone only after the answer went back to it, so the list is read until it shows it.
    const auto noted = devices->size();
    for (int read = 0; read < deviceListReads; ++read) {
        auto listed = server->pairedDevices();
        const bool showsDevice = !name || std::any_of(listed.begin(), listed.end(), [&](const auto& device) {
            return device.displayName() == *name;
        });
        const bool differs = listed.size() != noted || listed != devices.get();
        if (differs && showsDevice) {
            devices.set(std::move(listed));
            co_return;
        }
        try {
            co_await clock().sleep(deviceListPause);
        } catch (const std::exception&) {
            co_return;
        }
    }
}

}  // namespace vistagon
