#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "VistagonServer/Remote/RemoteDevices.h"

namespace vistagon {

namespace remote {
class RemoteServer;
}

/// What the settings read of the phone remote (`PhoneRemote`, wired by the application).
struct PhoneRemoteFacts {
    enum class Status { off, starting, on, failed };
    Status status = Status::off;
    /// While failed: the failure's sentence, shown as it is.
    std::string failureMessage;
    /// Oldest pairing first, as the server lists them.
    std::vector<remote::RemoteDevice> devices;
    bool isEnabled = false;
    bool acceptsMedia = true;
};

/// One paired device's row.
struct DeviceRowState {
    std::string id;
    /// "ipad" when the phone's own name begins with "iPad", else "iphone".
    std::string symbol;
    /// The name the phone sent: the field's placeholder, plain text.
    std::string placeholder;
    std::string displayName;
    /// "Last used " and the time relative to now; absent when never seen.
    std::optional<std::string> lastUsed;
    bool operator==(const DeviceRowState&) const = default;
};

/// Everything the Remote page shows.
struct RemoteSettingsState {
    /// Its detail is the failure's sentence in red while the remote failed to start.
    SettingsRow remoteRow;
    /// "Pair a Device…", only while the remote runs.
    bool pairButton = false;
    SettingsSwitch remoteSwitch;
    /// The rows below the first, only while the remote runs.
    bool running = false;
    /// "No paired devices yet." when running without devices.
    std::optional<std::string> emptyText;
    std::vector<DeviceRowState> devices;
    std::optional<SettingsRow> photosRow;
    SettingsSwitch photosSwitch;
    bool operator==(const RemoteSettingsState&) const = default;
};

/// The page for these facts at `now`. Pure.
RemoteSettingsState remoteSettingsState(const PhoneRemoteFacts& facts, WallTime now, const std::string& locale);

/// The confirmation before removing a device; Return is Cancel.
struct RemovalDialog {
    std::string title;
    std::string message;
    std::string removeButton;
    std::string cancelButton;
    bool operator==(const RemovalDialog&) const = default;
};
RemovalDialog removalDialog(const remote::RemoteDevice& device);

/// A device's name field committed (Return or leaving it): what the field shows next, and the name to send to the
/// server, if any. An empty draft (blanks only) puts the phone's own name back; a draft equal to the display name
/// sends nothing; any other draft is sent as typed (the server trims it).
struct DeviceNameCommit {
    std::string draft;
    std::optional<std::string> rename;
    bool operator==(const DeviceNameCommit&) const = default;
};
DeviceNameCommit commitDeviceName(const remote::RemoteDevice& device, std::string draft);

/// The draft after the list was refreshed: the new display name, unless the user is typing.
std::string followDisplayName(const std::string& draft, const remote::RemoteDevice& device, bool editing);

/// The Remote page over the phone remote: the two switches with their signals, pairing, renaming and removing
/// devices on the running server. Used on the main executor.
class RemoteSettings {
public:
    struct Services {
        boost::asio::any_io_executor main;
        const Clock& clock;
        std::function<PhoneRemoteFacts()> facts = {};
        /// `PhoneRemote::isEnabled` and `acceptsMedia`: stored, and the server started or stopped.
        std::function<void(bool)> setEnabled = {};
        std::function<void(bool)> setAcceptsMedia = {};
        /// Opens a pairing invitation; whether one is open afterwards.
        std::function<boost::asio::awaitable<bool>()> openPairing = {};
        /// The running server; null while it does not run.
        std::function<std::shared_ptr<remote::RemoteServer>()> server = {};
        /// Replaces the remote's list of devices.
        std::function<void(std::vector<remote::RemoteDevice>)> setDevices = {};
        SettingsSignal signal = {};
        std::string locale = "en_US";
    };

    explicit RemoteSettings(Services services);

    RemoteSettingsState state() const;

    /// The two switches; a change that cannot be stored keeps the old value and shows its sentence at the switch.
    void setEnabled(bool on);
    void setAcceptsMedia(bool on);

    /// "Pair a Device…": the pairing sheet shows when an invitation is open afterwards.
    boost::asio::awaitable<void> pair();
    bool showPairing() const { return showPairing_; }
    void pairingClosed() { showPairing_ = false; }

    /// The row's remove button: asks first.
    void askToRemove(const remote::RemoteDevice& device);
    /// The open confirmation, if any.
    std::optional<RemovalDialog> removal() const;
    /// "Remove": the device is unpaired and the list read again (a failure is not told; the list shows the truth).
    boost::asio::awaitable<void> confirmRemoval();
    /// Cancel, Escape or Return.
    void cancelRemoval() { removing_.reset(); }

    /// Sends a committed name and reads the list again; nothing without a running server. A failing rename is not
    /// told: the list is read again all the same.
    boost::asio::awaitable<void> rename(const std::string& device, const std::string& name);

private:
    void setSwitch(bool PhoneRemoteFacts::*field, const std::function<void(bool)>& set, std::string_view setting,
                   bool on, std::optional<std::string>& failure);
    void refreshDevices(remote::RemoteServer& server);

    Services services_;
    bool showPairing_ = false;
    std::optional<remote::RemoteDevice> removing_;
    std::optional<std::string> enabledFailure_;
    std::optional<std::string> mediaFailure_;
};

}  // namespace vistagon
