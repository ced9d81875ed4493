/*
 * Lets a terminal stand in for the phone remote's pairing sheet. Construction switches the
 * remote's setting on and remembers the earlier value; follow then installs the handlers and
 * watches the remote's fields, and each change is printed as a JSON line. Once the remote reports
 * that it is on, pairing is opened, and the resulting invitation is drawn as a QR code. Typed
 * "pair" commands answer the request, and stop shuts the remote down and puts the setting back.
 */
#include "tools/vistagon-dev/ModelPhoneRemote.h"

#include "Platform/Defaults.h"
#include "Platform/QRCode.h"
#include "Platform/UserError.h"
#include "RemoteProtocol/RemoteEvent.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tools/vistagon-dev/CommandWords.h"

namespace vistagon::dev {

const char* const phoneRemoteHelp = "pair yes [NAME]|no|open";

namespace {

using Json = JsonCoding::Json;

constexpr std::string_view enabledKey = "phoneRemoteEnabled";

std::string statusText(const PhoneRemote::Status& status) {
    switch (status.state) {
    case PhoneRemote::Status::State::off: return "off";
    case PhoneRemote::Status::State::starting: return "starting";
    case PhoneRemote::Status::State::on: return "on";
    case PhoneRemote::Status::State::failed: return "failed";
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return "off";
}

// Wraps the call in a coroutine with no result that can be handed to ModelTask::start. It holds
// only a reference, so the remote must outlive the task.
asio::awaitable<void> openPairing(PhoneRemote& remote) { co_await remote.openPairing(); }

}  // namespace

// previousSetting_ is read in the initializer list, before the body overwrites the key. It reads
// through defaults_, since the parameter has been moved from, so defaults_ must stay declared
// before it in the class.
PhoneRemoteConsole::PhoneRemoteConsole(PhoneRemote& remote, asio::any_io_executor main,
                                       std::shared_ptr<Defaults> defaults, std::function<void(const Json&)> print,
                                       std::ostream& terminal)
    : remote_(remote), main_(std::move(main)), defaults_(std::move(defaults)), print_(std::move(print)),
      terminal_(terminal), previousSetting_(defaults_->boolValue(enabledKey)) {
    defaults_->setBool(enabledKey, true);
}

// The callback captures this and must not remain in the remote, which outlives the console.
PhoneRemoteConsole::~PhoneRemoteConsole() { remote_.pushed = nullptr; }

void PhoneRemoteConsole::follow(std::string host) {
    remote_.hostHandler = [host = std::move(host)] { return std::optional<std::string>(host); };
    // The terminal is the sheet: a phone that asks waits for "pair yes" or "pair no".
    remote_.showsPairingSheet = true;
    // The state goes through the server's own event text and is decoded again, so the printed line
    // has the form the server gives such an event.
    remote_.pushed = [this](const remote::RemoteState& state) {
        print_({{"push", JsonCoding::decode(remote::RemoteServer::eventText(
                             remote::RemoteEvent{remote::RemoteEvent::State{state}}))}});
    };
    following_ = remote_.observeFields([this](std::string_view field) { changed(field); });
}

void PhoneRemoteConsole::changed(std::string_view field) {
    if (field == "status") {
        const auto& status = remote_.status.get();
        Json line{{"phoneRemote", statusText(status)}};
        if (!status.message.empty())
            line["message"] = status.message;
        if (const auto& server = remote_.server())
            line["port"] = server->port();
        print_(line);
        // This is a plain function and cannot await, so pairing is opened in a task of its own on
        // the main executor.
        if (status == PhoneRemote::Status::on())
            ModelTask::start(main_, openPairing(remote_));
    } else if (field == "invitation") {
        const auto& invitation = remote_.invitation.get();
        // A withdrawn invitation prints null, whereas a cleared pairing request below prints
        // nothing.
        print_({{"invitation", invitation ? Json(invitation->url()) : Json()}});
        if (invitation)
            if (const auto code = QRCode::make(invitation->url()))
                terminal_ << code->terminalText() << std::flush;
    } else if (field == "pairingRequest") {
        if (const auto& request = remote_.pairingRequest.get())
            print_({{"pairingRequest", request->deviceName},
                    {"question", PairingPrompt::question(request->deviceName)},
                    {"answer", std::string("pair yes [NAME] or pair no")}});
    } else if (field == "devices") {
        auto names = Json::array();
        for (const auto& device : remote_.devices.get())
            names.push_back(device.displayName());
        print_({{"devices", std::move(names)}});
    }
}

asio::awaitable<bool> PhoneRemoteConsole::perform(const std::string& command, std::istringstream& words) {
    if (command != "pair")
        co_return false;
    std::string answer;
    words >> answer;
    if (answer == "open") {
        co_await remote_.openPairing();
    } else if (answer == "yes" || answer == "no") {
        const auto name = restOfLine(words);
        // "pair yes Kitchen phone" passes true and "Kitchen phone"; "pair no" passes false and
        // nullopt, so a missing name is never sent as an empty one.
        remote_.answerPairing(answer == "yes", name.empty() ? std::nullopt : std::optional(name));
    } else {
        throw UserError(std::string("Use ") + phoneRemoteHelp + ".");
    }
    co_return true;
}

asio::awaitable<void> PhoneRemoteConsole::stop() {
    remote_.pushed = nullptr;
    // Pushes are silenced beforehand, but the field subscription is cancelled only afterwards, so
    // status changes made while stopping are still printed.
    co_await remote_.stop();
    following_.cancel();
    // An empty optional means the key was not set before, so it is removed rather than stored as
    // false. The destructor does not do this, so stop must run for the user's setting to return.
    if (previousSetting_)
        defaults_->setBool(enabledKey, *previousSetting_);
    else
        defaults_->remove(enabledKey);
}

}  // namespace vistagon::dev
