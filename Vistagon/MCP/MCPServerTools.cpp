// "set_media_folder", "share_library" and "stop_server": what the session searches and what its server shares.
#include "Vistagon/MCP/MCPSession.h"

#include <utility>

#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Library/LibraryFolders.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

namespace {

namespace fs = std::filesystem;

Json folderList(const std::vector<fs::path>& folders) {
    Json paths = Json::array();
    for (const auto& folder : folders)
        paths.push_back(displayText(folder.native()));
    return paths;
}

}  // namespace

// The question at this computer comes after every check, so a path that would be refused anyway
// never prompts anyone.
asio::awaitable<Json> MCPSession::setMediaFolder(const Json& arguments) {
    const auto path = MCPArguments::string(arguments, "path");
    // A missing "path", an empty text and a relative one such as "Movies" all end here, before the
    // file system is touched.
    if (!path || !path->starts_with('/'))
        throw MCPError("Provide an absolute folder path.");
    // A server gets its folder list when it starts. One running only for direct playback has no
    // folders, so it does not block the change.
    if (running_ && running_->advertisesLibrary())
        throw MCPError("Stop library sharing before changing the folder.");
    const fs::path folder = LibraryFolders::canonicalPath(*path);
    std::error_code error;
    // With the error code passed in, an unreadable path gives false instead of a file system
    // exception and gets the same sentence.
    if (!fs::is_directory(folder, error))
        throw MCPError("No folder found at that path.");
    const auto current = mediaFolders();
    // Choosing the one folder already in force asks nothing and leaves `sessionFolder_` as it was.
    if (current.size() == 1 && LibraryFolders::canonicalPath(current.front()) == folder)
        co_return Json{{"folders", folderList(current)}, {"scope", "current MCP session"}};
    // An exception from this question skips the assignment below, so the previous folders stay in
    // force.
    co_await toolConfirmations().setMediaFolder(folder);
    sessionFolder_ = folder;
    co_return Json{{"folders", folderList(mediaFolders())}, {"scope", "current MCP session"}};
}

asio::awaitable<Json> MCPSession::shareLibrary() {
    if (running_) {
        // Asking again while sharing is a success without a second question.
        if (running_->advertisesLibrary())
            co_return Json{{"sharing", true}};
        throw MCPError("Stop the direct playback server before sharing the library.");
    }
    const auto folders = mediaFolders();
    if (folders.empty())
        throw MCPError("The Vistagon media library is empty. Add folders in the Vistagon app.");
    co_await toolConfirmations().shareLibrary(folders);
    co_await ensureMediaServer(true);
    co_return Json{{"sharing", true}};
}

asio::awaitable<Json> MCPSession::stopServer() {
    // Dropped before the stop is awaited, so nothing handled meanwhile uses the stopping server.
    if (auto server = std::move(running_)) {
        running_.reset();
        // An exception from the stop reaches the caller here, unlike in `stopMediaServer`;
        // `running_` is already empty by then.
        co_await server->stop();
    }
    co_return Json{{"server_running", false}, {"sharing", false}};
}

}  // namespace vistagon
