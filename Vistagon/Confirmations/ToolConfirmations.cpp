/*
 * Puts five questions to the person at the computer and turns a refusal into an `MCPError` whose
 * text names what did not happen. The three questions about files go through `approveFolders`,
 * which may answer without an alert when the files are already covered; the two about a media
 * folder or the library go straight to `confirm`. Either way the answer ends in `allowedOr`, so a
 * coroutine that returns normally means permission, and a caller must await it before it shares or
 * changes anything.
 */
#include "Vistagon/Confirmations/ToolConfirmations.h"

#include <string>
#include <utility>

#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/MCPError.h"

namespace vistagon {

namespace {

namespace fs = std::filesystem;

void allowedOr(bool allowed, const char* declined) {
    if (!allowed)
        throw MCPError(declined);
}

void allowedOr(ConfirmationAnswer answer, const char* declined) {
    // Whatever is not `declined` counts as permission. The comparison yields a `bool`, which
    // selects the overload above, so the throw stays in one place.
    allowedOr(answer != ConfirmationAnswer::declined, declined);
}

}  // namespace

asio::awaitable<void> ToolConfirmations::playFile(fs::path video) {
    // Named lists: GCC 12 cannot keep an initializer list's array across a suspension.
    const std::vector<fs::path> files{video};
    // The folder offered for the rest of the session is the one that holds the video. For a copied
    // DVD, whose path is the disc root, that is the folder around the disc.
    const std::vector<fs::path> folders{video.parent_path()};
    const auto answer = co_await confirmations_.approveFolders(
        files, folders, std::string("Play this video on your TV?"),
        std::string("An MCP client requested a video outside your Vistagon media library. Allow Vistagon "
                    "to share this file with the TV?"),
        std::string("Allow Once"));
    allowedOr(answer, "Playback was declined. The file was not shared.");
}

asio::awaitable<void> ToolConfirmations::queueVideos(std::vector<fs::path> videos) {
    // Filtered before the question so that title, file list and folders speak of the same files:
    // with five videos queued and one outside the allowed folders, the title is singular.
    const auto unapproved = confirmations_.unapprovedFiles(videos);
    std::vector<fs::path> folders;
    for (const auto& video : unapproved)
        folders.push_back(video.parent_path());
    // The title counts the files asked for, not every file queued.
    std::string title = unapproved.size() == 1 ? "Queue this video for your TV?" : "Queue these videos for your TV?";
    const auto answer =
        co_await confirmations_.approveFolders(unapproved, folders, std::move(title),
                                               std::string("An MCP client wants to add videos outside your "
                                                           "Vistagon media library to the queue. They will be "
                                                           "shared with the TV when they play."),
                                               std::string("Allow"));
    allowedOr(answer, "Queueing was declined. Nothing was added.");
}

asio::awaitable<void> ToolConfirmations::showPhotos(fs::path photos, bool isFolder) {
    const std::string title = isFolder ? "Show these photos on your TV?" : "Show this photo on your TV?";
    const std::string message = std::string("An MCP client requested photos outside your Vistagon media library. "
                                            "Allow Vistagon to share ")
                                + (isFolder ? "photos from this folder and its subfolders" : "this photo")
                                + " with the TV?";
    const std::vector<fs::path> files{photos};
    // A folder of photos is itself the candidate for approval; a single photo offers the folder
    // that holds it.
    const std::vector<fs::path> folders{isFolder ? photos : photos.parent_path()};
    const auto answer =
        co_await confirmations_.approveFolders(files, folders, title, message, std::string("Allow Once"));
    allowedOr(answer, "Showing photos was declined. Nothing was shared.");
}

// Goes through `confirm`, not `approveFolders`, so a folder approved earlier in the session does
// not answer this question: replacing the media folder is asked for on each call.
asio::awaitable<void> ToolConfirmations::setMediaFolder(fs::path folder) {
    ConfirmationRequest request{"Change the Vistagon MCP media folder?",
                                "Allow this MCP session to search only this folder and its subfolders instead of "
                                "the Vistagon library?\n\n"
                                    + Confirmations::shownPaths({folder}),
                                "Change Folder", std::nullopt};
    const auto answer = co_await confirmations_.confirm(std::move(request));
    allowedOr(answer, "The media folder was not changed.");
}

// Shows the given folders one a line, so the person sees the extent of what the network could
// browse. Earlier folder approvals play no part here either.
asio::awaitable<void> ToolConfirmations::shareLibrary(std::vector<fs::path> mediaFolders) {
    ConfirmationRequest request{"Share the Vistagon library on your network?",
                                "Devices on your local network can browse and play videos in these folders and their "
                                "subfolders.\n\n"
                                    + Confirmations::shownPaths(mediaFolders),
                                "Share Library", std::nullopt};
    const auto answer = co_await confirmations_.confirm(std::move(request));
    allowedOr(answer, "Library sharing was declined.");
}

}  // namespace vistagon
