/*
 * Turns the facts of the phone remote into the Remote page and passes the user's actions back to
 * it. The free functions work only on their arguments; RemoteSettings adds what must last between
 * calls: the failure sentences, the open confirmation and whether the pairing sheet shows. Facts
 * are fetched through a callback for each state and each switch, so no copy of them can go stale
 * here. Removing and renaming act on the running server and then hand its device list back through
 * setDevices, whether or not the action succeeded.
 */
#include "Vistagon/Core/Settings/RemoteSettings.h"

#include <utility>

#include "Platform/LocaleFormat.h"
#include "Platform/Text.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

using remote::RemoteDevice;

RemoteSettingsState remoteSettingsState(const PhoneRemoteFacts& facts, WallTime now, const std::string& locale) {
    using Status = PhoneRemoteFacts::Status;
    RemoteSettingsState state;
    state.remoteRow.title = localized("Phone remote");
    if (facts.status == Status::failed) {
        state.remoteRow.detail = facts.failureMessage;
        state.remoteRow.detailIsError = true;
    } else {
        state.remoteRow.detail = localized("Control Vistagon from Vistagon Remote on a phone or tablet on this "
                                           "network. You confirm each new device on this computer.");
    }
    // Taken from the setting, not from the status: while the remote is starting or has failed, the
    // switch can be on although no device rows show.
    state.remoteSwitch.on = facts.isEnabled;
    state.running = facts.status == Status::on;
    state.pairButton = state.running;
    // Off, starting and failed all end here, leaving the device list empty and the photos row
    // absent.
    if (!state.running)
        return state;
    if (facts.devices.empty())
        state.emptyText = localized("No paired devices yet.");
    for (const auto& device : facts.devices) {
        DeviceRowState row;
        row.id = device.id;
        // The prefix is case-sensitive and must come first: "iPad Air" gets "ipad", while "My
        // iPad" gets "iphone".
        row.symbol = device.name.starts_with("iPad") ? "ipad" : "iphone";
        row.placeholder = device.name;
        row.displayName = device.displayName();
        if (device.lastSeen)
            row.lastUsed = localized("Last used {}", localeFormat::relativeDate(*device.lastSeen, now, locale));
        state.devices.push_back(std::move(row));
    }
    state.photosRow = SettingsRow{localized("Photos and videos from phones"),
                                  localized("Paired phones can send their own photos and videos to show on a TV. "
                                            "Vistagon keeps them for two days."),
                                  false};
    state.photosSwitch.on = facts.acceptsMedia;
    return state;
}

RemovalDialog removalDialog(const RemoteDevice& device) {
    // The name is an argument, never a format: a phone may call itself anything.
    return {localized("Remove “{}”?", device.displayName()),
            localized("This device can no longer control Vistagon until it is paired again."), localized("Remove"),
            localized("Cancel")};
}

// Take a device named "iPhone" that is displayed as "Kitchen". Blanks become "iPhone", which
// differs from "Kitchen" and is sent, undoing the custom name. "Kitchen" sends nothing. "Den" is
// both shown and sent.
DeviceNameCommit commitDeviceName(const RemoteDevice& device, std::string draft) {
    if (text::trimmedWhitespaceAndNewlines(draft).empty())
        draft = device.name;
    if (draft == device.displayName())
        return {std::move(draft), std::nullopt};
    return {draft, draft};
}

std::string followDisplayName(const std::string& draft, const RemoteDevice& device, bool editing) {
    return editing ? draft : device.displayName();
}

RemoteSettings::RemoteSettings(Services services) : services_(std::move(services)) {}

RemoteSettingsState RemoteSettings::state() const {
    // Without a facts callback the default facts stand in, which show the remote as off.
    auto state = remoteSettingsState(services_.facts ? services_.facts() : PhoneRemoteFacts{},
                                     services_.clock.wallNow(), services_.locale);
    state.remoteSwitch.failure = enabledFailure_;
    state.photosSwitch.failure = mediaFailure_;
    return state;
}

// Shared by both switches: `field` picks the fact to compare with, and `failure` is the member
// that state() shows at that switch.
void RemoteSettings::setSwitch(bool PhoneRemoteFacts::*field, const std::function<void(bool)>& set,
                               std::string_view setting, bool on, std::optional<std::string>& failure) {
    failure.reset();
    const auto facts = services_.facts ? services_.facts() : PhoneRemoteFacts{};
    // Choosing the value already in force sends no signal, but the earlier failure sentence is
    // gone by now.
    if (facts.*field == on || !set)
        return;
    // The remote stores the switch before it starts or stops anything: a failed write changed nothing.
    if ((failure = settingsWrite([&] { set(on); })))
        return;
    sendSettingChanged(services_.signal, setting, onOff(on));
}

void RemoteSettings::setEnabled(bool on) {
    setSwitch(&PhoneRemoteFacts::isEnabled, services_.setEnabled, "phoneRemote", on, enabledFailure_);
}

void RemoteSettings::setAcceptsMedia(bool on) {
    setSwitch(&PhoneRemoteFacts::acceptsMedia, services_.setAcceptsMedia, "phoneMedia", on, mediaFailure_);
}

// The flag changes only once the invitation call has finished. If that call throws, the exception
// reaches the caller and the flag keeps its value.
boost::asio::awaitable<void> RemoteSettings::pair() {
    showPairing_ = services_.openPairing ? co_await services_.openPairing() : false;
}

// Keeps a copy, so the confirmation still names the right device if the list is refreshed while it
// is open. Asking about another device replaces the first.
void RemoteSettings::askToRemove(const RemoteDevice& device) { removing_ = device; }

std::optional<RemovalDialog> RemoteSettings::removal() const {
    if (!removing_)
        return std::nullopt;
    return removalDialog(*removing_);
}

void RemoteSettings::refreshDevices(remote::RemoteServer& server) {
    if (services_.setDevices)
        services_.setDevices(server.pairedDevices());
}

boost::asio::awaitable<void> RemoteSettings::confirmRemoval() {
    // Taken out before the wait below, so the confirmation closes at once and a second "Remove"
    // finds nothing to do. If the server has stopped meanwhile, the request is dropped and the
    // device stays paired.
    const auto device = std::exchange(removing_, std::nullopt);
    // Holding the shared pointer keeps the server alive across the wait, even if the remote lets
    // go of it.
    const auto server = services_.server ? services_.server() : nullptr;
    if (!device || !server)
        co_return;
    try {
        co_await server->unpair(device->id);
    } catch (const std::exception&) {
    }
    refreshDevices(*server);
}

// Both strings are references and the body runs only once awaited, so the caller must keep them
// alive until it finishes.
boost::asio::awaitable<void> RemoteSettings::rename(const std::string& device, const std::string& name) {
    const auto server = services_.server ? services_.server() : nullptr;
    if (!server)
        co_return;
    try {
        server->rename(device, name);
    } catch (const std::exception&) {
    }
    refreshDevices(*server);
}

}  // namespace vistagon
