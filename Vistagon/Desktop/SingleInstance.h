#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace vistagon {

class BundleInfo;
class Clock;

/// One instance per user session: the first launch listens on the Unix socket "<identifier>.main-window" in the
/// runtime folder; a later launch hands it its file arguments there and ends. The socket is claimed under a lock on
/// "<name>.lock", so two launches at once give one instance and a crashed instance's socket is replaced. Only
/// peers of this user are heard (SO_PEERCRED). A message that is not ours, too long or too slow shows the window and
/// nothing else.
class SingleInstance {
public:
    /// The longest hand-over message, and how long it may take to arrive.
    static constexpr std::size_t messageLimit = 4 * 1024 * 1024;
    static constexpr std::chrono::seconds messageDeadline{2};
    /// How long a second launch waits for the first to take its message.
    static constexpr std::chrono::seconds sendTimeout{1};

    /// Called on the main executor for every message of this user: show the main window, then open `files` (empty
    /// for a message without usable files).
    using Received = std::function<void(std::vector<std::filesystem::path> files)>;

    /// "<bundle identifier>.main-window"; "Vistagon.main-window" when the bundle names none.
    static std::string portName(const BundleInfo& bundle);
    /// The message: a JSON object {"files":[…]} with each path in its stored form (`Paths::storedText`).
    static std::string encode(const std::vector<std::filesystem::path>& files);
    /// The files of a message; none when it is not one (the window is still shown).
    static std::optional<std::vector<std::filesystem::path>> decode(std::string_view message);

    /// `folder` holds the socket and its lock (the runtime folder; none: it could not be had, and the run goes on
    /// unprotected). `clock` times a message's deadline and outlives this object; `main` is where `received` runs.
    SingleInstance(std::string name, std::optional<std::filesystem::path> folder, boost::asio::any_io_executor main,
                   Clock& clock);
    /// Stops listening and removes the socket file when it is still ours.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// True when this process goes on as the one instance (listening from now on, or unprotected when the socket
    /// cannot be had, with one log line); false when another instance took `files` (or was asked in vain for a
    /// second) and this process should end with status 0. Blocks for at most the lock's and the send's time-outs.
    bool claim(const std::vector<std::filesystem::path>& files, Received received);

    /// The socket's path, once claimed.
    const std::optional<std::filesystem::path>& socketPath() const { return socketPath_; }
    /// Whether this instance listens.
    bool listening() const;

private:
    struct Server;

    std::string name_;
    std::optional<std::filesystem::path> folder_;
    boost::asio::any_io_executor main_;
    Clock& clock_;
    std::optional<std::filesystem::path> socketPath_;
    std::unique_ptr<Server> server_;
};

}  // namespace vistagon
