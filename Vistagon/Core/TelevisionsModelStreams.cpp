// Stream links on a TV and the remembered links of the library's Streams section.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/TelevisionSessions.h"

namespace vistagon {

namespace {

/// An absolute URL with a host: what a stream sheet may hand over.
bool isStreamLink(std::string_view text) {
    const auto url = boost::urls::parse_uri(text);
    return url.has_value() && url->has_authority() && !url->host().empty();
}

std::optional<std::string> trimmedTitle(std::string_view title) {
    const auto trimmed = text::trimmedWhitespaceAndNewlines(title);
    return trimmed.empty() ? std::nullopt : std::optional(std::string(trimmed));
}

std::string invalidLinkSentence() { return localized("Enter a valid HLS URL."); }

}  // namespace

std::string TelevisionsModel::streamTitle(const std::string& link, const std::optional<Television>& television) const {
    for (const auto& stream : storage.streams->entries())
        if (stream.link == link)
            return stream.title;
    if (television) {
        const auto session = storage.sessions->session(*television);
        if (session.lastVideo == link && session.lastTitle)
            return *session.lastTitle;
    }
    return RecentStream::defaultTitle(link);
}

asio::awaitable<RunResult> TelevisionsModel::playStream(std::string link, Television television,
                                                        CommandContext context) {
    if (Paths::isFileURL(link))
        co_return co_await playFile(Paths::fromStoredText(link), std::move(television), std::move(context));
    const auto title = streamTitle(link, television);
    const auto entries = storage.streams->entries();
    const bool remembered =
        std::any_of(entries.begin(), entries.end(), [&](const RecentStream& stream) { return stream.link == link; });
    services_.reports->playbackStarting(PlaybackKind::stream, VideoURL::link(link), television, context);
    StartOperation start = [this, link, title, television] { return startStream(link, title, television, false); };
    const auto result = co_await runPlayback(RunOptions(), context, std::move(start));
    // Playing a link that is not remembered does not add it.
    if (result == RunResult::started && remembered)
        recordStream(link, title);
    co_return result;
}

asio::awaitable<PlaybackResult> TelevisionsModel::startStream(std::string link, std::optional<std::string> title,
                                                              Television television, bool resume) {
    const ServerOperation play = [&](RunningMediaServer& server) {
        return server.playStream(link, title, television, !resume);
    };
    co_return co_await onDemand(play);
}

asio::awaitable<RunResult> TelevisionsModel::openStream(std::string link, std::string title, bool addToLibrary,
                                                        Television television, CommandContext context) {
    if (!isStreamLink(link)) {
        report(invalidLinkSentence(), context);
        co_return RunResult::failed;
    }
    const auto name = trimmedTitle(title);
    services_.reports->playbackStarting(PlaybackKind::stream, VideoURL::link(link), television, context);
    StartOperation start = [this, link, name, television] { return startStream(link, name, television, false); };
    const auto result = co_await runPlayback(RunOptions(), context, std::move(start));
    if (result == RunResult::started && addToLibrary)
        recordStream(link, name);
    co_return result;
}

void TelevisionsModel::addStreamToLibrary(const std::string& link, const std::string& title, CommandContext context) {
    const std::string trimmed(text::trimmedWhitespaceAndNewlines(link));
    if (!isStreamLink(trimmed)) {
        report(invalidLinkSentence(), context);
        return;
    }
    recordStream(trimmed, trimmedTitle(title));
}

asio::awaitable<void> TelevisionsModel::renameStream(std::string link, std::string newLink, std::string title,
                                                     CommandContext context) {
    const auto name = trimmedTitle(title);
    storage.streams->rename(link, newLink, name.value_or(RecentStream::defaultTitle(newLink)));
    if (newLink == link) {
        libraryRevision.set(libraryRevision.get() + 1);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const auto move = [history = storage.history, link, newLink] {
            history->move(VideoURL::link(link), VideoURL::link(newLink));
        };
        co_await services_.pool->run(move);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        report(errorSentence(failure), context);
    // Read after the move: a TV that changed meanwhile is seen as it is now.
    const auto listed = televisions.get();
    for (const auto& television : listed) {
        if (storage.sessions->session(television).lastVideo != link)
            continue;
        storage.sessions->setLastVideo(newLink, name, television);
        co_await refreshResumeOffer(television);
    }
    libraryRevision.set(libraryRevision.get() + 1);
}

void TelevisionsModel::removeStreams(const std::vector<std::string>& links) {
    storage.streams->remove(links);
    libraryRevision.set(libraryRevision.get() + 1);
}

void TelevisionsModel::recordStream(const std::string& link, std::optional<std::string> title) {
    storage.streams->record(link, std::move(title), services_.clock->wallNow());
    libraryRevision.set(libraryRevision.get() + 1);
}

}  // namespace vistagon
