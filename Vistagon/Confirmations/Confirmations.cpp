/*
 * Decides whether files may be used, asking the person only about those that neither the media
 * folders nor the folders approved earlier cover. A request is built from the uncovered files,
 * shown through the prompt on the main executor, and its answer turned into a yes or no. Choosing
 * the folder button also adds to the approved folders, which later calls consult, so the same
 * object must serve the whole session. Paths given by a client are resolved separately, before any
 * question of approval.
 */
#include "Vistagon/Confirmations/Confirmations.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/JsonCoding.h"
#include "Vistagon/Confirmations/MCPError.h"
#include "VistagonServer/Conversion/VideoFiles.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon {

namespace {

namespace fs = std::filesystem;

// True when `inner` is `outer` or lies below it; both canonical.
bool within(const fs::path& inner, const fs::path& outer) { return LibraryFolders::contains(inner, {outer}); }

}  // namespace

// One path per line, without a trailing line break.
std::string Confirmations::shownPaths(const std::vector<fs::path>& paths) {
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty())
            text += '\n';
        // Shown to a person as text: bytes that are not UTF-8 become U+FFFD.
        text += JsonCoding::replacingInvalidUtf8(path.native());
    }
    return text;
}

Confirmations::Confirmations(Environment environment) : environment_(std::move(environment)) {}

namespace {

// Runs on the main executor: the alert, then the input's state read right after it closed.
asio::awaitable<ConfirmationAnswer> askOnMain(ConfirmationPrompt& prompt, std::function<bool()> inputClosed,
                                              ConfirmationRequest request) {
    const auto answer = co_await prompt.ask(std::move(request));
    // The assistant that asked went away while the alert was open: whatever was clicked, nothing is allowed.
    co_return inputClosed() ? ConfirmationAnswer::declined : answer;
}

}  // namespace

// Input that has already closed declines without showing an alert. Otherwise the question runs on
// the main executor, and the caller resumes on its own executor with the answer.
asio::awaitable<ConfirmationAnswer> Confirmations::confirm(ConfirmationRequest request) {
    if (environment_.inputClosed())
        co_return ConfirmationAnswer::declined;
    const auto answer = co_await asio::co_spawn(
        environment_.mainExecutor, askOnMain(*environment_.prompt, environment_.inputClosed, std::move(request)),
        asio::use_awaitable);
    co_return answer;
}

// The media folders are fetched at each check, so a change to them takes effect with the next
// file.
bool Confirmations::covered(const fs::path& file) const {
    return LibraryFolders::contains(file, environment_.mediaFolders())
           || LibraryFolders::contains(file, approvedFolders_);
}

std::vector<fs::path> Confirmations::unapprovedFiles(const std::vector<fs::path>& files) const {
    std::vector<fs::path> unapproved;
    std::copy_if(files.begin(), files.end(), std::back_inserter(unapproved),
                 [this](const fs::path& file) { return !covered(file); });
    return unapproved;
}

// For a home of /home/me, "/home" and "/home/me" are refused, the latter because it contains the
// home, while "/home/me/Videos" may be offered. The folder must already be canonical, since it is
// compared as it stands; the home is resolved here.
bool Confirmations::mayOfferFolder(const fs::path& folder, const fs::path& homeFolder) {
    const fs::path home = LibraryFolders::canonicalPath(homeFolder);
    // "/" and the folders right under it ("/home", "/media", "/mnt") hold far more than the files shown.
    if (folder == folder.root_path() || folder.parent_path() == folder.root_path())
        return false;
    return !within(home, folder);
}

// The alternative button is set only together with the paragraph that explains its wider reach;
// without an offer the alert has just the allow button and "Cancel".
ConfirmationRequest Confirmations::approvalRequest(const std::vector<fs::path>& files,
                                                   const std::vector<fs::path>& folders, bool folderOffer,
                                                   std::string title, std::string message, std::string allow) {
    ConfirmationRequest request{std::move(title), std::move(message), std::move(allow), std::nullopt};
    request.message += "\n\n" + shownPaths(files);
    if (folderOffer) {
        const bool one = folders.size() == 1;
        const std::string button = one ? "Allow Folder" : "Allow Folders";
        request.message += "\n\n\u201C" + button + "\u201D also allows other files in "
                           + (one ? "this folder" : "these folders") + " and subfolders until this MCP session ends:\n"
                           + shownPaths(folders);
        request.alternative = button;
    }
    return request;
}

// Of two files with one in a media folder, only the other is shown; with none left to ask about,
// the result is true without an alert. Plain "allow" is not remembered, so the same files are
// asked about again next time.
asio::awaitable<bool> Confirmations::approveFolders(std::vector<fs::path> files, std::vector<fs::path> folders,
                                                    std::string title, std::string message, std::string allow) {
    const auto uncovered = unapprovedFiles(files);
    if (uncovered.empty())
        co_return true;

    std::vector<fs::path> candidates;
    for (const auto& folder : folders) {
        fs::path canonical = LibraryFolders::canonicalPath(folder);
        // Compared after resolving, so two spellings of one folder are offered once.
        if (std::find(candidates.begin(), candidates.end(), canonical) == candidates.end())
            candidates.push_back(std::move(canonical));
    }
    // One folder that may not be offered withdraws the offer for all of them, since a single
    // button covers the whole list. The emptiness check is needed because all_of is true for an
    // empty list.
    const bool folderOffer =
        !candidates.empty() && std::all_of(candidates.begin(), candidates.end(), [this](const fs::path& folder) {
            return mayOfferFolder(folder, environment_.homeFolder);
        });

    const auto answer = co_await confirm(
        approvalRequest(uncovered, candidates, folderOffer, std::move(title), std::move(message), std::move(allow)));
    // Stored in canonical form, for covered() to find from now on.
    if (answer == ConfirmationAnswer::alternative)
        approvedFolders_.insert(approvedFolders_.end(), candidates.begin(), candidates.end());
    co_return answer != ConfirmationAnswer::declined;
}

fs::path Confirmations::videoFile(const std::optional<std::string>& path) {
    if (!path || !path->starts_with('/'))
        throw MCPError("Provide the full absolute path to an MP4, MOV, MKV, AVI, or TS file, or a copied DVD.");
    // Resolving comes first, so the checks and the returned path concern the real target, not the
    // link that was named.
    const fs::path resolved = LibraryFolders::canonicalPath(*path);
    // The disc test precedes the file test, and a match returns the disc's root, which can differ
    // from the path given.
    if (auto disc = DVDVideo::discRoot(resolved))
        return *disc;
    std::error_code failed;
    // With the error_code, a path that cannot be examined ends in the message below, which quotes
    // the path as the client wrote it.
    if (VideoFiles::isVideo(resolved) && fs::is_regular_file(resolved, failed))
        return resolved;
    throw MCPError("No supported video file found at " + JsonCoding::replacingInvalidUtf8(*path) + ".");
}

}  // namespace vistagon
