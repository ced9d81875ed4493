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

#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Remote/RemoteBackend.h"

namespace vistagon {

class Defaults;

/// This computer's side of the phone remote: the handlers through which the remote server's questions reach the
/// television model, the "phoneRemoteEnabled" setting with the start and stop it asks for, and the ids phones know
/// the library's videos by. One per application, owned by its core; used on its executor only.
class PhoneRemote {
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

    /// Starts (`enabled`) or stops the remote server and keeps `status` in step; runs on the remote's executor, one
    /// call after the other.
    using Lifecycle = std::function<boost::asio::awaitable<void>(PhoneRemote& remote, bool enabled)>;

    /// `defaults` holds the settings; `lifecycle` does the starting and stopping (none: nothing is started).
    PhoneRemote(boost::asio::any_io_executor executor, std::shared_ptr<Defaults> defaults, Lifecycle lifecycle = {});
    /// Cancels the starts and stops still queued or running; call it on the remote's executor.
    ~PhoneRemote();
    PhoneRemote(const PhoneRemote&) = delete;
    PhoneRemote& operator=(const PhoneRemote&) = delete;

    Observed<Status> status{"status", changes_};

    /// The "phoneRemoteEnabled" setting; off when absent.
    bool isEnabled() const;
    /// Queues a start or a stop behind the previous one: when its turn comes it reads the setting and starts the
    /// server when on, stops it when off. Returns at once.
    void applyEnabled();

    // ---- Handlers ----
    // Installed by the television model, all together, and never removed; absent until then. Each runs on the
    // remote's executor; errors pass through unchanged to the phone.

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

    // ---- Video ids ----

    /// "v-" and the first 8 bytes of the SHA-256 of `resolvedPath` (links resolved, "." and ".." removed), in
    /// lower-case hexadecimal: the same file gets the same id in every run.
    static std::string videoID(std::string_view resolvedPath);
    /// Replaces the table of video ids by entries for `files`; of two files with one id, the first is kept.
    /// Resolves each file's path on the file system.
    void publishLibrary(const std::vector<std::filesystem::path>& files);
    /// The file published under `id`, as the library gave it.
    std::optional<std::filesystem::path> file(std::string_view id) const;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<Defaults> defaults_;
    Lifecycle lifecycle_;
    /// The starts and stops queued or running, the last one last.
    std::vector<ModelTask> lifecycleTasks_;
    std::map<std::string, std::filesystem::path, std::less<>> filesByID_;
};

}  // namespace vistagon
