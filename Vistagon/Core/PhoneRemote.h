#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "RemoteProtocol/Pairing.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Remote/RemoteBackend.h"
#include "VistagonServer/Remote/RemoteDevices.h"

namespace vistagon {

template <typename T>
class AsyncChannel;
class Defaults;
class ModelReports;
class PairingPrompt;
class ServiceAdvertiser;
namespace remote {
class RemoteServer;
}

/// This computer's side of the phone remote: it starts and stops the remote server from the "phoneRemoteEnabled"
/// setting, answers the server as its backend through the handlers the television model installs, pushes the state
/// to connected phones, asks the user before a phone pairs, and keeps the ids phones know videos, folders, streams
/// and uploads by.
///
/// Lives on the main executor: its fields are read and written there, and every backend call (made by the server on
/// an engine thread) hops there and back. Owned by a `shared_ptr`; the server, the update loop and the invitation
/// watcher hold it weakly. Stop it (`stop`, or the setting off) before the last owner lets it go.
class PhoneRemote final : public remote::RemoteBackend, public std::enable_shared_from_this<PhoneRemote> {
    ChangeSignal changes_;

public:
    /// What the remote server is doing.
    struct Status {
        enum class State { off, starting, on, failed };
        State state = State::off;
        /// Why it failed; empty otherwise.
        std::string message;

        bool operator==(const Status&) const = default;
        static Status off() { return {}; }
        static Status starting() { return {State::starting, {}}; }
        static Status on() { return {State::on, {}}; }
        static Status failed(std::string message) { return {State::failed, std::move(message)}; }
    };

    /// A phone that sent the right code and waits for the user's answer in the pairing sheet.
    struct PairingRequest {
        /// The name the phone sent.
        std::string deviceName;
        bool operator==(const PairingRequest&) const = default;
    };

    /// Where the remote server listens and how it is announced.
    struct ServerSettings {
        static constexpr std::uint16_t applicationPort = 8210;

        /// 8210; 0 takes a free port (tests).
        std::uint16_t port = applicationPort;
        /// The UI-test mode gave the port: starting opens pairing and writes "remote-invitation.txt" in the home
        /// folder, and every phone is paired without a question.
        bool uiTesting = false;
        /// Every IPv4 interface; tests listen on loopback.
        std::string address = "0.0.0.0";
        /// Announces the running server; none: it is not announced.
        std::shared_ptr<ServiceAdvertiser> advertiser;
        /// How phones name this computer; empty: the pretty host name, else the host name.
        std::string name;
    };

    struct Services {
        /// The main executor, where the remote and the television model live.
        boost::asio::any_io_executor main;
        /// An io_context's executor: the server's connections run on its execution context.
        boost::asio::any_io_executor engine;
        /// The standard settings.
        std::shared_ptr<Defaults> defaults;
        /// Times the loops and waits; null: the system clocks. Outlives the remote.
        Clock* clock = nullptr;
        /// Counts the first paired phone; null: nothing is counted. Outlives the remote.
        ModelReports* reports = nullptr;
        ServerSettings server;
    };

    /// Starts (`enabled`) or stops the remote server in place of `start` and `stop` (tests without a server).
    using Lifecycle = std::function<boost::asio::awaitable<void>(PhoneRemote& remote, bool enabled)>;

    /// The message of every failed start.
    static std::string startFailureSentence();
    /// The name phones show for this computer: the pretty host name of /etc/machine-info, else the host name,
    /// else "Linux".
    static std::string computerName();
    /// The PRETTY_HOSTNAME of a machine-info text, unquoted; none when absent or blank.
    static std::optional<std::string> prettyHostName(std::string_view machineInfo);

    explicit PhoneRemote(Services services, Lifecycle lifecycle = {});
    /// Cancels its tasks; call it on the main executor.
    ~PhoneRemote() override;
    PhoneRemote(const PhoneRemote&) = delete;
    PhoneRemote& operator=(const PhoneRemote&) = delete;

    // ---- Observed fields ----

    Observed<Status> status{"status", changes_};
    /// The paired phones as last read from the server.
    Observed<std::vector<remote::RemoteDevice>> devices{"devices", changes_};
    /// Shown as the QR code and code while pairing is open.
    Observed<std::optional<remote::PairingInvitation>> invitation{"invitation", changes_};
    Observed<std::optional<PairingRequest>> pairingRequest{"pairingRequest", changes_};
    /// The phones' version of the library: seconds since 1970 at creation, then one up for every change.
    Observed<std::int64_t> libraryRevision;

    /// Every observed field's writes, with the field's name.
    Subscription observeFields(std::function<void(std::string_view field)> callback);

    /// True while the pairing sheet is on screen (set by the sheet): a phone that asks waits for it, not a prompt.
    bool showsPairingSheet = false;
    /// Asks the user when no sheet is shown; none: such a phone is declined.
    std::shared_ptr<PairingPrompt> prompt;
    /// Brings the application to the front before it asks; none: nothing is raised.
    std::function<void()> activate;
    /// Told of every state pushed to the phones (the developers' tool prints them); none: nobody is told.
    std::function<void(const remote::RemoteState&)> pushed;

    // ---- Settings and lifecycle ----

    /// The "phoneRemoteEnabled" setting; off when absent.
    bool isEnabled() const;
    /// Stores a changed setting and applies it; the same value changes nothing.
    void setEnabled(bool enabled);
    /// The "phoneRemoteAcceptsMedia" setting; on when absent or not a Boolean. Phones may upload only while on.
    bool isAcceptingMedia() const;
    /// Stores the setting, also when it does not change.
    void setAcceptsMedia(bool accepts);
    /// The UI-test mode's port ("uiTestRemotePort"): the server listens there, starting opens pairing and writes
    /// "remote-invitation.txt", and every phone pairs without a question. Call it before the first start.
    void useUITestPort(std::uint16_t port);
    /// Queues a start or a stop behind the previous one: when its turn comes it reads the setting and starts the
    /// server when on, stops it when off. Returns at once.
    void applyEnabled();

    /// Creates and starts the server (`status` `starting`, then `on` or `failed`); nothing while one runs or while the
    /// setting is off. Runs on the main executor; only the lifecycle chain calls it.
    boost::asio::awaitable<void> start();
    /// Ends the update loop and the invitation, then stops the server (`status` `off`). Any state.
    boost::asio::awaitable<void> stop();
    /// The running server; null while stopped. The settings page renames and unpairs through it.
    const std::shared_ptr<remote::RemoteServer>& server() const { return server_; }

    // ---- Pairing ----

    /// Opens a new pairing window and shows its invitation; nothing without a server or an address.
    boost::asio::awaitable<void> openPairing();
    /// Withdraws the invitation and closes the server's window.
    boost::asio::awaitable<void> closePairing();
    /// The user's answer in the sheet: a phone that waits is approved (under the trimmed `name` when it differs from
    /// the phone's own) or declined; with none waiting only the request goes.
    void answerPairing(bool approved, std::optional<std::string> name);
    /// Whether a phone waits for `answerPairing`.
    bool isWaitingForAnswer() const { return pairingAnswer_ != nullptr; }
    /// The confirmation on the main executor (the backend's `confirmPairing` hops here).
    boost::asio::awaitable<remote::PairingAnswer> askToPair(std::string deviceName);

    // ---- Handlers ----
    // Installed by the television model, all together, and never removed; absent until then. Each runs on the
    // main executor; errors pass through unchanged to the phone.

    std::function<boost::asio::awaitable<remote::RemoteState>()> stateHandler;
    std::function<boost::asio::awaitable<remote::RemoteLibrary>()> libraryHandler;
    std::function<boost::asio::awaitable<remote::RemoteCommandResult>(remote::RemoteCommand, std::string television)>
        commandHandler;
    std::function<boost::asio::awaitable<remote::RemoteCommandResult>(remote::RemoteLibraryCommand)>
        libraryCommandHandler;
    /// JPEG bytes of a still of the video with this phone id at `seconds`; nothing when there is none.
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string video, std::int64_t seconds)>
        frameHandler;
    std::function<boost::asio::awaitable<remote::RemoteTracks>(std::string television)> tracksHandler;
    std::function<boost::asio::awaitable<remote::RemoteListeningPosition>(std::string television, std::string listener)>
        listeningPositionHandler;
    std::function<boost::asio::awaitable<void>(std::string television, std::string listener)> stopListeningHandler;
    std::function<boost::asio::awaitable<ListeningSound>(std::string television)> listeningSoundHandler;
    /// Reads the TVs' volumes into the model; called one call at a time while phones are connected.
    std::function<boost::asio::awaitable<void>()> volumeHandler;
    /// This computer's address for a pairing invitation.
    std::function<std::optional<std::string>()> hostHandler;

    // ---- Backend ----
    // Called by the server on its own threads; each hops to the main executor and back.

    boost::asio::awaitable<remote::RemoteState> state() override;
    boost::asio::awaitable<remote::RemoteLibrary> library() override;
    /// A success is followed by a forced push.
    boost::asio::awaitable<remote::RemoteCommandResult> perform(remote::RemoteCommand command,
                                                                std::string television) override;
    /// A success raises the library revision.
    boost::asio::awaitable<remote::RemoteCommandResult> perform(remote::RemoteLibraryCommand command) override;
    boost::asio::awaitable<remote::RemoteTracks> tracks(std::string television) override;
    boost::asio::awaitable<remote::RemoteListeningPosition> listeningPosition(std::string television,
                                                                              std::string listener) override;
    boost::asio::awaitable<void> stopListening(std::string television, std::string listener) override;
    boost::asio::awaitable<ListeningSound> listeningSound(std::string television) override;
    boost::asio::awaitable<std::optional<std::string>> frame(std::string video, std::int64_t seconds) override;
    /// UI-test mode approves at once; otherwise asks in the sheet while it is shown (a second phone meanwhile is
    /// declined at once), else through `prompt`. Waits as long as the user does.
    boost::asio::awaitable<remote::PairingAnswer> confirmPairing(std::string deviceName) override;
    boost::asio::awaitable<bool> acceptsMedia() override;
    /// Moves the upload into a folder of its own under "Phone Media" in the caches and gives it an "m-" id for this
    /// run. Throws `RemoteError` `failed` ("Vistagon could not keep the file: …"), leaving nothing behind.
    boost::asio::awaitable<std::string> keepUploadedMedia(std::filesystem::path file,
                                                          remote::RemoteMediaUpload::Kind kind) override;

    // ---- State push ----

    /// Sends the state to connected phones when it is worth sending: the first time, after a video ended (the
    /// revision raised), when forced, every 10 s while a TV plays, and when it changed beyond the moving positions or
    /// a position jumped by more than 2 s. Nothing without a server, a phone or a state handler.
    boost::asio::awaitable<void> pushState(bool force);
    /// Raises the library revision, then tells the phones (a "libraryChanged" event, then a forced push). Returns at
    /// once.
    void libraryDidChange();

    // ---- Ids ----

    /// "v-" and the first 8 bytes of the SHA-256 of `resolvedPath` (links resolved, "." and ".." removed; its bytes
    /// as they are), in lower-case hexadecimal: the same file gets the same id in every run.
    static std::string videoID(std::string_view resolvedPath);
    /// "f-" and 6 bytes, of the folder's canonical path.
    static std::string fileID(const std::filesystem::path& folder);
    /// "s-" and 8 bytes, of the link's text.
    static std::string streamID(std::string_view link);
    /// Replaces the tables of video ids by entries for `files` (of two files with one id, the first is kept), then
    /// raises the revision. Resolves each file's path on the file system.
    void publishLibrary(const std::vector<std::filesystem::path>& files);
    /// Replaces the table of stream ids (the first link of an id kept), then raises the revision.
    void publishStreams(const std::vector<std::string>& links);
    /// The file published under `id`, as the library gave it.
    std::optional<std::filesystem::path> file(std::string_view id) const;
    std::optional<std::string> stream(std::string_view id) const;
    /// The id of a published file, reached through any link; none for another file. A file named as the library
    /// named it is found without asking the file system.
    std::optional<std::string> mediaID(const std::filesystem::path& file) const;
    /// The id of a published file by its canonical path (`Paths::canonicalPath`).
    std::optional<std::string> idOfPath(std::string_view canonicalPath) const;

    /// A kept upload.
    struct Media {
        std::filesystem::path file;
        remote::RemoteMediaUpload::Kind kind = remote::RemoteMediaUpload::Kind::photo;
    };
    /// The upload kept in this run under an "m-" id.
    std::optional<Media> media(std::string_view id) const;

private:
    boost::asio::awaitable<void> runLifecycle(std::optional<ModelTask> previous);
    void startUpdates();
    /// Starts a task of its own on the main executor; it holds the remote while it runs.
    void spawn(std::function<boost::asio::awaitable<void>(std::shared_ptr<PhoneRemote>)> task);
    void endConfirmation(const remote::PairingAnswer& answer);
    boost::asio::awaitable<void> refreshDevicesAfterPairing(std::shared_ptr<remote::RemoteServer> server,
                                                            std::optional<std::string> name);
    void writeInvitationFile() const;
    Clock& clock() const;
    /// Moves an upload into a new private folder of its own under "Phone Media"; throws `RemoteError` `failed` and
    /// leaves nothing of its own behind.
    static std::filesystem::path moveUpload(const std::filesystem::path& file, remote::RemoteMediaUpload::Kind kind);
    /// Gives a kept upload a new "m-" id.
    std::string storeMedia(Media media);

    static boost::asio::awaitable<void> updateLoop(std::weak_ptr<PhoneRemote> weak, Clock& clock);
    static boost::asio::awaitable<void> invitationWatcher(std::weak_ptr<PhoneRemote> weak,
                                                          std::shared_ptr<remote::RemoteServer> server, Clock& clock);

    Services services_;
    Lifecycle lifecycle_;
    std::shared_ptr<remote::RemoteServer> server_;
    /// The starts and stops queued or running, the last one last.
    std::vector<ModelTask> lifecycleTasks_;
    std::optional<ModelTask> updates_;
    std::optional<ModelTask> invitationExpiry_;
    /// Pushes, announcements and device refreshes still running.
    std::vector<ModelTask> tasks_;
    /// Where a waiting confirmation awaits its answer; set before `pairingRequest` is shown, cleared once answered.
    std::shared_ptr<AsyncChannel<remote::PairingAnswer>> pairingAnswer_;
    bool readingVolume_ = false;
    struct Sent {
        remote::RemoteState state;
        Clock::Instant at;
    };
    std::optional<Sent> lastSent_;

    std::map<std::string, std::filesystem::path, std::less<>> filesByID_;
    std::map<std::string, std::string, std::less<>> idsByPath_;
    /// The ids by the files' paths as the library gave them.
    std::map<std::filesystem::path, std::string> idsByGivenPath_;
    std::map<std::string, std::string, std::less<>> streamsByID_;
    std::map<std::string, Media, std::less<>> mediaByID_;
};

}  // namespace vistagon
