#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon {

namespace asio = boost::asio;

/// The MCP session's questions to the person at this computer, and the folders the person approved for the rest
/// of the session. Lives as long as the session; every member runs on the session task, one call at a time.
class Confirmations {
public:
    struct Environment {
        /// Where the alerts are asked from and waited for: the process's main thread (one handler at a time).
        asio::any_io_executor mainExecutor;
        /// Must outlive this object.
        ConfirmationPrompt* prompt = nullptr;
        /// Whether the session's input has ended; read after each alert. Any thread.
        std::function<bool()> inputClosed;
        /// The session's media folders, fetched anew for every file tested.
        std::function<std::vector<std::filesystem::path>()> mediaFolders;
        /// The user's home folder, never offered for approval as a whole.
        std::filesystem::path homeFolder;
    };

    explicit Confirmations(Environment environment);

    /// Asks with one alert from the main executor and resumes on the caller's; declined without asking when the
    /// input has already ended, and declined whatever was clicked when it ended during the alert.
    asio::awaitable<ConfirmationAnswer> confirm(ConfirmationRequest request);

    /// Whether the tool may serve `files`: at once when each lies inside a media folder or an approved folder;
    /// otherwise after the person allowed it. The alternative button approves `folders` (those that hold the files)
    /// for the rest of the session.
    asio::awaitable<bool> approveFolders(std::vector<std::filesystem::path> files,
                                         std::vector<std::filesystem::path> folders, std::string title,
                                         std::string message, std::string allow);

    /// The files of the list that lie neither in a media folder nor in an approved folder, in their order.
    std::vector<std::filesystem::path> unapprovedFiles(const std::vector<std::filesystem::path>& files) const;

    /// The video file or copied DVD that a client's path names, canonical; a DVD gives its disc root. Throws
    /// `MCPError` for a missing or relative path ("~" is not expanded) and for a path that names no video.
    static std::filesystem::path videoFile(const std::optional<std::string>& path);

    /// The folders approved so far, canonical, in the order they were approved.
    const std::vector<std::filesystem::path>& approvedFolders() const { return approvedFolders_; }

    /// The alert that `approveFolders` shows for the uncovered `files` and the candidate `folders` (canonical,
    /// without repeats): the message, the files, and the folder offer unless `folderOffer` is false.
    static ConfirmationRequest approvalRequest(const std::vector<std::filesystem::path>& files,
                                               const std::vector<std::filesystem::path>& folders, bool folderOffer,
                                               std::string title, std::string message, std::string allow);

    /// The paths as the alerts show them, one a line.
    static std::string shownPaths(const std::vector<std::filesystem::path>& paths);

    /// Whether approving `folder` (canonical) as a whole stays within what a person can see in the alert: never
    /// the root, the home folder or a folder that holds it, nor a folder directly under the root ("/home", "/mnt").
    static bool mayOfferFolder(const std::filesystem::path& folder, const std::filesystem::path& homeFolder);

private:
    bool covered(const std::filesystem::path& file) const;

    Environment environment_;
    std::vector<std::filesystem::path> approvedFolders_;
};

}  // namespace vistagon
