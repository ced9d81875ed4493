// The session's state and the services its tools share.
#include "Vistagon/MCP/MCPSession.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Defaults.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

// The callbacks capture `this`, so the session must stay at one address for its whole life.
// `launch` only returns a new server without folders; it becomes the session's through `keep`,
// which sets `running_`.
MCPSession::MCPSession(VistagonMCP::Launch launch, MCPEngine& engine, Defaults& defaults, Clock& clock)
    : launch_(std::move(launch)), engine_(engine), defaults_(defaults), clock_(clock),
      onDemand_({
          .running = [this] { return running_; },
          .launch = [this] { return launchMediaServer(false); },
          .keep = [this](std::shared_ptr<MCPMediaServer> server) { running_ = std::move(server); },
          .discard = [](std::shared_ptr<MCPMediaServer> server) -> asio::awaitable<void> {
              try {
                  co_await server->stop();
              } catch (const std::exception&) {
                  // The playback's failure is the one to report.
              }
          },
      }) {
    // Nobody to ask yet: an input that counts as ended declines every question without reaching any executor.
    static DecliningConfirmationPrompt nobody;
    // The prompt is static because its address is kept beyond the constructor. The empty media
    // folders entry is filled in by `attachConfirmations`.
    attachConfirmations({{}, &nobody, [] { return true; }, {}, {}});
}

// Can be called again to replace the constructor's setup; a reference taken earlier from
// `toolConfirmations()` is then no longer valid.
void MCPSession::attachConfirmations(Confirmations::Environment environment) {
    environment.mediaFolders = [this] { return mediaFolders(); };
    // This object is built on `*confirmations_`, so it goes before that one is replaced and is
    // rebuilt after it.
    toolConfirmations_.reset();
    confirmations_ = std::make_unique<Confirmations>(std::move(environment));
    toolConfirmations_ = std::make_unique<ToolConfirmations>(*confirmations_);
}

// ---- Folders and the media server ----

std::vector<std::filesystem::path> MCPSession::mediaFolders() {
    if (sessionFolder_)
        return {*sessionFolder_};
    auto folders = LibraryFolders::load(defaults_);
    if (!folders.empty())
        return folders;
    // The application has a library and it is empty: that is not a reason to search the launch folder.
    if (LibraryFolders::hasFolders(defaults_))
        return {};
    return {launch_.launchFolder};
}

asio::awaitable<std::shared_ptr<MCPMediaServer>> MCPSession::ensureMediaServer(bool useFolders) {
    auto server = co_await launchMediaServer(useFolders);
    // Reached only when the launch succeeded; a failed one leaves the earlier server in place. An
    // earlier server is not stopped here, only let go, which is why `shareLibrary` checks for one
    // first.
    running_ = server;
    co_return server;
}

asio::awaitable<std::shared_ptr<MCPMediaServer>> MCPSession::launchMediaServer(bool useFolders) {
    // `useFolders` also goes to the engine as the advertising flag, so a server that announces
    // itself always gets the media folders and a direct playback server gets an empty list.
    auto folders = useFolders ? mediaFolders() : std::vector<std::filesystem::path>();
    // Finished videos reach the loop as events, in the order the server reports them.
    auto* events = events_;
    // Captures the channel pointer as it is now, not the session: a channel attached later does
    // not reach servers already started, and the channel must outlive this callback. Without a
    // channel, finished videos are dropped.
    auto finished = [events](MCPFinishedVideo video) {
        if (events != nullptr)
            events->send(MCPEvent{MCPEvent::Finished{std::move(video.televisionID), std::move(video.file)}});
    };
    co_return co_await engine_.startMediaServer(std::move(folders), launch_.address, launch_.port, useFolders,
                                                finished);
}

asio::awaitable<PlayOutcome> MCPSession::startPlayback(PlaybackOperation operation) {
    // The application's rule: a server started for this playback is kept only when it started.
    co_return co_await onDemand_.perform(operation);
}

asio::awaitable<void> MCPSession::stopMediaServer() {
    // Taken out before the await, so a call during the stop finds no server and a second stop
    // returns at once.
    auto server = std::move(running_);
    running_.reset();
    if (!server)
        co_return;
    try {
        co_await server->stop();
    } catch (const std::exception&) {
        // The session ends either way.
    }
}

// ---- TVs ----

asio::awaitable<std::vector<Television>> MCPSession::refreshTelevisions() {
    // A search that throws leaves the old list and its time untouched. The time is read after the
    // search, so a slow search does not use up the list's freshness.
    auto found = co_await engine_.findTelevisions(launch_.address);
    knownTelevisions_ = found;
    knownAt_ = clock_.now();
    co_return found;
}

const Television* MCPSession::matchTelevision(const std::optional<std::string>& id,
                                              const std::vector<Television>& televisions) {
    // Without an id the choice must be unambiguous: one TV is taken, none or two give null. The
    // pointer refers into `televisions` and is valid only while that list is unchanged.
    if (!id)
        return televisions.size() == 1 ? &televisions.front() : nullptr;
    for (const auto& television : televisions)
        if (television.controlURL == *id)
            return &television;
    return nullptr;
}

asio::awaitable<Television> MCPSession::televisionNamed(std::optional<std::string> id) {
    // A list 299 seconds old is used, one of 300 seconds is not. A fresh list without a match also
    // falls through to a new search, so a TV turned on since then can still be found. The match is
    // copied out because a later search replaces the list.
    if (knownAt_ && clock_.now() - *knownAt_ < televisionCacheAge)
        if (const auto* known = matchTelevision(id, knownTelevisions_))
            co_return *known;
    const auto found = co_await refreshTelevisions();
    if (const auto* match = matchTelevision(id, found))
        co_return *match;
    if (found.empty())
        throw MCPError("No TV found. Turn on your TV and try again.");
    // Reached when TVs were found but the id names none of them, or when no id was given and there
    // are several.
    throw MCPError("Select a television using an ID returned by list_televisions.");
}

asio::awaitable<std::shared_ptr<const Television>> MCPSession::television(const std::optional<std::string>& id) {
    co_return std::make_shared<const Television>(co_await televisionNamed(id));
}

// Clears only the time: `knownTelevisions()` still returns the old list, but the next
// `televisionNamed` has to search.
void MCPSession::forgetKnownTelevisions() { knownAt_.reset(); }

// ---- Queues, status and control ----

void MCPSession::removeFromQueue(const std::filesystem::path& file, const std::string& televisionID) {
    if (!queues_.hasQueue(televisionID))
        return;
    const auto played = LibraryFolders::canonicalPath(file);
    queues_.edit(televisionID, [&played](UpNextQueues::Files& files) {
        // Only the first match is erased, so a file queued twice stays queued once. Both sides are
        // made canonical, so a link and its target count as the same file.
        const auto entry = std::find_if(files.begin(), files.end(), [&played](const std::filesystem::path& queued) {
            return LibraryFolders::canonicalPath(queued) == played;
        });
        if (entry != files.end())
            files.erase(entry);
    });
    // Erasing the last file ends the queue, and the TV remembered for it goes too.
    if (!queues_.hasQueue(televisionID))
        queueTelevisions_.erase(televisionID);
}

// Only the state query is essential, and its failure fails the whole call. Position, duration,
// title, queue and volume are left out of the object when unknown, rather than sent as null.
asio::awaitable<Json> MCPSession::status(const Television& television) {
    const auto playback = co_await television.playback();
    Json status = {{"television", displayText(television.displayName())},
                   {"state", std::string(rawValue(playback.state))}};
    if (playback.positionSeconds)
        status["position_seconds"] = *playback.positionSeconds;
    if (playback.durationSeconds)
        status["duration_seconds"] = *playback.durationSeconds;
    if (running_)
        if (const auto title = running_->title(playback.mediaURL))
            status["title"] = displayText(*title);
    if (queues_.hasQueue(television.controlURL)) {
        Json names = Json::array();
        for (const auto& file : queues_.queue(television.controlURL))
            names.push_back(displayText(file.filename().native()));
        status["up_next"] = std::move(names);
    }
    if (television.supportsVolume()) {
        try {
            // Both values come from one answer, so a failure here adds neither "volume" nor
            // "muted".
            const auto volume = co_await television.volume();
            status["volume"] = volume.level;
            status["muted"] = volume.muted;
        } catch (const std::exception&) {
            // A TV that does not tell its volume still tells what it plays.
        }
    }
    co_return status;
}

asio::awaitable<void> MCPSession::control(TelevisionControl command, const Television& television) {
    // The local copy keeps the server alive through the await even if `running_` is replaced or
    // cleared meanwhile.
    if (auto server = running_)
        co_await server->control(command, television);
    else
        co_await television.control(command);
}

// Works back from the address the TV reports to a file of the running server, then to the library
// folder holding it, and picks the neighbour there. If any of these links is missing, the caller
// gets the `notStarted` sentence.
asio::awaitable<Json> MCPSession::adjacentVideo(const Television& television, bool forward) {
    const auto playback = co_await television.playback();
    const auto notStarted = [] {
        return MCPError("Start a library video through this MCP session before using next or previous.");
    };
    auto server = running_;
    if (!server)
        throw notStarted();
    const auto file = server->fileURL(playback.mediaURL);
    if (!file)
        throw notStarted();
    const std::filesystem::path canonical = LibraryFolders::canonicalPath(*file);
    std::optional<std::filesystem::path> libraryFolder;
    // The first folder that contains the file wins, so with nested library folders their order
    // decides. Only that folder is scanned, so next and previous never cross into another library
    // folder.
    for (const auto& folder : mediaFolders()) {
        if (LibraryFolders::contains(canonical, {folder})) {
            libraryFolder = folder;
            break;
        }
    }
    if (!libraryFolder)
        throw notStarted();
    const auto groups = LibraryGroup::scan({*libraryFolder});
    const auto neighbours = LibraryGroup::neighbours(canonical, groups);
    const auto chosen = neighbours ? (forward ? neighbours->next : neighbours->previous) : std::nullopt;
    if (!chosen)
        throw MCPError(forward ? "There is no next video in the library."
                               : "There is no previous video in the library.");
    // Goes straight to the running server, since one is known to exist here, and does not force a
    // start from the beginning. If it throws, the queue stays as it was.
    const auto outcome = co_await server->play(*chosen, television, false);
    // The chosen video may also be waiting in the queue; taking it out keeps it from being played
    // again from there.
    removeFromQueue(*chosen, television.controlURL);
    co_return MCPResultObjects::playResult(outcome, television, chosen->filename().native());
}

std::vector<Json> MCPSession::continueWatchingVideos() {
    const auto groups = LibraryGroup::scan(mediaFolders());
    std::vector<std::filesystem::path> files;
    for (const auto& group : groups)
        files.insert(files.end(), group.files().begin(), group.files().end());
    // Progress is fetched once for all files, and the same snapshot both chooses the videos and
    // describes them.
    const auto progress = engine_.progress(files);
    std::vector<Json> videos;
    for (const auto& item : LibraryGroup::continueWatching(groups, progress, continueWatchingLimit))
        videos.push_back(MCPResultObjects::describeVideo(item.file, progress, identifiers_));
    return videos;
}

// ---- Playing a file ----

asio::awaitable<PlayOutcome> MCPSession::playOnServer(const std::filesystem::path& file, const Television& television,
                                                      bool fromStart) {
    // The lambda holds references to the parameters, so the playback must be awaited here and the
    // caller's `file` and `television` must live until it ends.
    co_return co_await startPlayback([&](MCPMediaServer& server) { return server.play(file, television, fromStart); });
}

asio::awaitable<Json> MCPSession::play(const std::filesystem::path& file,
                                       const std::optional<std::string>& televisionID, bool fromStart) {
    const auto television = co_await televisionNamed(televisionID);
    const auto outcome = co_await playOnServer(file, television, fromStart);
    // Comes after the playback on purpose: when that throws, the file keeps its place in the
    // queue.
    removeFromQueue(file, television.controlURL);
    co_return MCPResultObjects::playResult(outcome, television, file.filename().native());
}

}  // namespace vistagon
