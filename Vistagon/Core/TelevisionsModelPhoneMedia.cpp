// A paired phone's commands that name videos and uploads: playing a library video or a remembered stream, replaying
// what a restart lost, the track choice, the uploads on a TV and the watched mark.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <system_error>

#include "Platform/Paths.h"
#include "Platform/ThreadPool.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/TelevisionSessions.h"

namespace vistagon {

namespace {

using Reason = remote::RemoteError::Reason;

remote::RemoteError unknownVideo() {
    return remote::RemoteError(Reason::unknownVideo, localized("That video is not in the Vistagon library."));
}

// Uses the overload that does not throw: a path that cannot be examined counts as missing, so
// callers answer with their own phone error instead of a filesystem exception.
bool fileExists(const std::filesystem::path& file) {
    std::error_code ignored;
    return std::filesystem::exists(file, ignored);
}

}  // namespace

// Gives the same error for an id that is not known, a file that is gone from disk and a model
// without a phone remote. Callers rely on the throw to stop before they change anything.
std::filesystem::path TelevisionsModel::libraryFile(const std::string& videoID) const {
    const auto file = services_.phoneRemote ? services_.phoneRemote->file(videoID) : std::nullopt;
    if (!file || !fileExists(*file))
        throw unknownVideo();
    return *file;
}

// The id is tried as a remembered stream first and as a library file only after that. Both ways
// end in the model's ordinary playback operations.
asio::awaitable<void> TelevisionsModel::playRemoteVideo(std::string videoID, bool fromStart, Television television,
                                                        CommandContext context) {
    if (auto link = services_.phoneRemote ? services_.phoneRemote->stream(videoID) : std::nullopt) {
        const auto title = streamTitle(*link, television);
        services_.reports->playbackStarting(PlaybackKind::stream, VideoURL::link(*link), television, context);
        // The operation owns copies of the link, title and TV, since the originals are needed
        // again after the start. startStream receives the opposite of fromStart.
        StartOperation start = [this, link = *link, title, television, fromStart] {
            return startStream(link, title, television, !fromStart);
        };
        const auto result = co_await runPlayback(RunOptions(), context, std::move(start));
        // Judged by the start itself: an error another command reported meanwhile does not count against it.
        if (result == RunResult::started)
            recordStream(*link, title);
        co_return;
    }
    // Resolved before the history is touched, so an unknown id leaves the saved marks alone.
    auto file = libraryFile(videoID);
    if (fromStart) {
        // Runs on the pool, so it captures its own copies of the history handle and the path and
        // does not touch the model.
        auto forget = [history = storage.history, file] { history->setWatched(false, VideoURL::file(file)); };
        try {
            // Awaited before playFile, so that the position is forgotten by the time playback
            // begins.
            co_await services_.pool->run(std::move(forget));
        } catch (const std::exception&) {
            // The video still plays; from its saved position, if that could not be forgotten.
        }
    }
    co_await playFile(std::move(file), std::move(television), std::move(context));
}

// Has three endings: no value when the TV still has its stream and a plain resume will do, a URL
// that the caller should start again, or a throw when the video is lost and cannot be replayed.
asio::awaitable<std::optional<std::string>> TelevisionsModel::lostVideo(Television television) {
    const bool gone = co_await probeStream(television);
    if (!gone)
        co_return std::nullopt;
    // Only what phones could have chosen is played again: a library file or a remembered link.
    if (const auto last = storage.sessions->session(television).lastVideo) {
        if (Paths::isFileURL(*last)) {
            if (services_.phoneRemote && services_.phoneRemote->mediaID(Paths::fromStoredText(*last)))
                co_return *last;
        } else {
            // Held in a local so that begin and end belong to the same list. The link must match
            // exactly.
            const auto streams = storage.streams->entries();
            if (std::any_of(streams.begin(), streams.end(),
                            [&](const RecentStream& stream) { return stream.link == *last; }))
                co_return *last;
        }
    }
    // Reached as well when the session remembers no last video at all.
    throw remote::RemoteError(
        Reason::videoLostOnRestart,
        localized("Vistagon was restarted, so the TV lost this video. Play it again from the Library."));
}

// Turns the phone's track numbers into a TrackChoice for the file now playing. Both numbers are
// checked before switchTracks is called, so a bad one leaves the playback as it was.
asio::awaitable<void> TelevisionsModel::chooseTracks(std::optional<std::int64_t> audio,
                                                     remote::RemoteSubtitleChoice subtitles,
                                                     remote::RemoteTrackScope scope, std::string televisionID,
                                                     CommandContext context) {
    auto playing = playingLibraryVideo(televisionID);
    const auto tracks = playing.server->tracks(playing.file);
    // Starts empty, and what stays empty is no override. A request without an audio number
    // therefore ends up the same as one that names the first audio track.
    TrackChoice choice;
    if (audio) {
        const auto found = std::find_if(tracks.audio.begin(), tracks.audio.end(),
                                        [&](const MediaTrack& track) { return track.number == *audio; });
        if (found == tracks.audio.end())
            throw remote::RemoteError(Reason::unknownTrack, localized("That audio track is not in the video."));
        // The file's first track is its default: choosing it stores no override.
        if (found != tracks.audio.begin())
            choice.audio = TrackKey(*found);
    }
    // Off is stored as an explicit choice, a track as its key; any other alternative leaves the
    // subtitles unset.
    if (std::holds_alternative<remote::RemoteSubtitleChoice::Off>(subtitles.value)) {
        choice.subtitles = TrackChoice::Off{};
    } else if (const auto* wanted = std::get_if<remote::RemoteSubtitleChoice::Track>(&subtitles.value)) {
        // The number alone is not enough: a subtitle track that matches but is not text is refused
        // like a missing one.
        const auto found = std::find_if(tracks.subtitles.begin(), tracks.subtitles.end(), [&](const MediaTrack& track) {
            return track.number == wanted->id && track.isTextSubtitle();
        });
        if (found == tracks.subtitles.end())
            throw remote::RemoteError(Reason::subtitlesNotSendable,
                                      localized("Those subtitles cannot be sent to the TV."));
        choice.subtitles = TrackKey(*found);
    }
    // The new choice replaces the old one as a whole, so the delay in use is carried over here;
    // otherwise changing a track would drop it. Zero needs no entry.
    if (const auto delay = playing.server->trackSelection(playing.file).subtitleDelay; delay != 0)
        choice.subtitleDelay = delay;
    co_await switchTracks(std::move(choice),
                          scope == remote::RemoteTrackScope::folder ? TrackScope::folder : TrackScope::file,
                          std::move(playing.file), std::move(playing.television), std::move(context));
}

// Uploads without a photo go to the video queue; a single photo among them sends the whole list
// through showPhotos.
asio::awaitable<void> TelevisionsModel::showMedia(std::vector<std::string> mediaIDs, Television television,
                                                  CommandContext context) {
    // Without this check an empty list would count as having no photo and reach enqueueVideos with
    // nothing in it.
    if (mediaIDs.empty())
        throw remote::RemoteError(Reason::unsupportedVersion, localized("showMedia needs at least one media ID."));
    std::vector<PhoneRemote::Media> media;
    // All ids are resolved before anything is shown, so one missing upload refuses the whole
    // request.
    for (const auto& id : mediaIDs) {
        auto kept = services_.phoneRemote ? services_.phoneRemote->media(id) : std::nullopt;
        if (!kept || !fileExists(kept->file))
            throw remote::RemoteError(Reason::unknownMedia,
                                      localized("Vistagon no longer has that photo or video. Send it again."));
        media.push_back(std::move(*kept));
    }
    const bool anyPhoto = std::any_of(media.begin(), media.end(), [](const PhoneRemote::Media& item) {
        return item.kind == remote::RemoteMediaUpload::Kind::photo;
    });
    if (!anyPhoto) {
        std::vector<std::filesystem::path> videos;
        for (const auto& item : media)
            videos.push_back(item.file);
        co_await enqueueVideos(std::move(videos), std::move(television), std::move(context));
        co_return;
    }
    std::vector<PhotoSelection> items;
    // Keeps the phone's order: photo, video, photo becomes three items in that same order.
    for (const auto& item : media)
        items.push_back(item.kind == remote::RemoteMediaUpload::Kind::photo ? PhotoSelection::file(item.file)
                                                                            : PhotoSelection::video(item.file));
    // Captures copies, because items and television are read again once the start has finished.
    StartOperation show = [this, items, television, context] { return showPhotos(items, television, context); };
    const auto result = co_await runPlayback(RunOptions(), context, std::move(show));
    // The slideshow steps through them only once the first is on the TV.
    if (result == RunResult::started && items.size() > 1)
        slideshow.modify([&](SlideshowConfiguration& configuration) { configuration.device = television.controlURL; });
}

// Sets or clears the mark of a library file or a remembered stream. Unlike playRemoteVideo it
// looks for a file first and does not ask whether that file is still on disk.
asio::awaitable<remote::RemoteCommandResult> TelevisionsModel::markWatched(std::string videoID, bool watched) {
    const auto* phone = services_.phoneRemote;
    std::optional<VideoURL> video;
    // The file need not exist any more: its mark can still go.
    if (const auto file = phone ? phone->file(videoID) : std::nullopt)
        video = VideoURL::file(*file);
    else if (const auto link = phone ? phone->stream(videoID) : std::nullopt)
        video = VideoURL::link(*link);
    if (!video)
        throw unknownVideo();
    // Owns all it needs, as it runs on a pool thread.
    auto mark = [history = storage.history, video = *video, watched] { history->setWatched(watched, video); };
    bool saved = true;
    try {
        co_await services_.pool->run(std::move(mark));
    } catch (const std::exception&) {
        // The exception's own text is not passed on; the phone gets watchedMarkNotSaved below.
        saved = false;
    }
    if (!saved)
        throw remote::RemoteError(Reason::watchedMarkNotSaved, localized("Vistagon could not save the watched mark."));
    co_return remote::RemoteCommandResult{};
}

}  // namespace vistagon
