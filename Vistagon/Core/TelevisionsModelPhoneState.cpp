// What paired phones read: every TV's state, the library and the tracks of what a TV plays.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "RemoteProtocol/RemoteError.h"
#include "RemoteProtocol/RemoteLibrary.h"
#include "RemoteProtocol/RemoteState.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

/// File names are bytes: a Latin-1 name would make the whole answer fail to encode.
std::string phoneText(std::string_view text) { return text::repairedUTF8(text); }

std::optional<remote::RemotePlayback::State> remotePlaybackState(const TelevisionPlayback& playback) {
    using State = remote::RemotePlayback::State;
    switch (playback.state) {
    case TelevisionPlaybackState::playing: return State::playing;
    case TelevisionPlaybackState::paused: return State::paused;
    case TelevisionPlaybackState::stopped:
        // A TV that stopped with nothing loaded reports no playback.
        return playback.mediaURL ? std::optional(State::stopped) : std::nullopt;
    case TelevisionPlaybackState::loading: return State::loading;
    case TelevisionPlaybackState::idle:
    case TelevisionPlaybackState::unknown:
    case TelevisionPlaybackState::unavailable: return std::nullopt;
    }
    return std::nullopt;
}

/// The fraction watched: none for a watched video or without a known length; at most 1.
void fillProgress(remote::RemoteVideo& video, const WatchProgress* progress) {
    if (progress == nullptr)
        return;
    if (progress->duration)
        video.duration = static_cast<double>(*progress->duration);
    video.watched = progress->watched;
    if (!progress->watched && progress->duration && *progress->duration > 0)
        video.progress =
            std::min(1.0, static_cast<double>(progress->seconds) / static_cast<double>(*progress->duration));
}

/// The phone id of a library file: the published one when it is published, else computed from its resolved path.
std::string videoIDOf(const PhoneRemote* remote, const std::filesystem::path& file) {
    if (remote != nullptr)
        if (auto id = remote->mediaID(file))
            return std::move(*id);
    return PhoneRemote::videoID(Paths::canonicalPath(file));
}

remote::RemoteVideo libraryVideo(const PhoneRemote* remote, const std::filesystem::path& file, std::string_view path,
                                 const WatchProgressMap& progress) {
    remote::RemoteVideo video;
    video.id = videoIDOf(remote, file);
    const auto episode = LibraryGroup::episode(file);
    video.title = phoneText(episode.title);
    video.episode = episode.code;
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0)
        video.subfolder = phoneText(path.substr(0, slash));
    const auto found = progress.find(file);
    fillProgress(video, found == progress.end() ? nullptr : &found->second);
    return video;
}

remote::RemoteTrack remoteTrack(const MediaTrack& track, bool playable) {
    remote::RemoteTrack result;
    result.id = track.number;
    if (track.language)
        result.language = phoneText(*track.language);
    result.format = phoneText(MediaTrack::formatName(track.codec));
    if (track.name && !track.name->empty())
        result.name = phoneText(*track.name);
    result.external = track.isExternal();
    result.playable = playable;
    return result;
}

/// TrueHD and MLP play on no TV; DTS on those that say they decode it.
bool audioPlayable(const MediaTrack& track, bool playsDTS) {
    if (track.codec == "A_TRUEHD" || track.codec == "A_MLP")
        return false;
    if (track.codec.starts_with("A_DTS"))
        return playsDTS;
    return true;
}

std::optional<remote::RemoteAudioNote> audioNote(const AudioPlan& plan) {
    const auto format = [](const std::optional<MediaTrack>& track) {
        return track ? phoneText(MediaTrack::formatName(track->codec)) : std::string();
    };
    switch (plan.kind) {
    case AudioPlan::Case::converted:
        return remote::RemoteAudioNote{remote::RemoteAudioNote::Converted{format(plan.track)}};
    case AudioPlan::Case::unplayable:
        return remote::RemoteAudioNote{remote::RemoteAudioNote::Unplayable{format(plan.track)}};
    case AudioPlan::Case::substituted:
        return remote::RemoteAudioNote{
            remote::RemoteAudioNote::Substituted{format(plan.unplayable), plan.track ? plan.track->number : 0}};
    case AudioPlan::Case::reordered:
    case AudioPlan::Case::original: return std::nullopt;
    }
    return std::nullopt;
}

remote::RemoteError unknownTelevision() {
    return remote::RemoteError(remote::RemoteError::Reason::unknownTelevision,
                               localized("That TV is not on the network."));
}

}  // namespace

remote::RemoteState TelevisionsModel::remoteState() const {
    remote::RemoteState state;
    for (const auto& television : televisions.get())
        state.televisions.push_back(remoteTelevision(television));
    state.libraryRevision = services_.phoneRemote ? services_.phoneRemote->libraryRevision.get() : 0;
    return state;
}

remote::RemoteTelevision TelevisionsModel::remoteTelevision(const Television& television) const {
    const auto& device = television.controlURL;
    const auto* remote = services_.phoneRemote;
    remote::RemoteTelevision result;
    result.id = phoneText(television.key());
    result.name = phoneText(tileName(television));
    const auto sampled = playbackByDevice->find(device);
    const TelevisionPlayback* sample = sampled == playbackByDevice->end() ? nullptr : &sampled->second;
    result.available = sample != nullptr && sample->state == TelevisionPlaybackState::unavailable
                           ? false
                           : !missingTelevisions->contains(television.key());
    result.supportsVolume = television.supportsVolume();
    const auto now = services_.clock->wallNow();
    const auto& server = running.get();
    if (sample != nullptr) {
        const auto dated = sampledAt->find(device);
        const auto queue = photoQueues->find(device);
        if (queue != photoQueues->end() && server && server->server().isPhoto(sample->mediaURL)) {
            remote::RemotePlayback photo;
            photo.state = slideshow->device == device ? remote::RemotePlayback::State::playing
                                                      : remote::RemotePlayback::State::paused;
            photo.title = localized("Photo {} of {}", queue->second.index + 1, queue->second.items.size());
            photo.sampledAt = now;
            result.playback = std::move(photo);
        } else if (const auto state = remotePlaybackState(*sample)) {
            remote::RemotePlayback playback;
            playback.state = *state;
            const auto file = server ? server->server().videos().fileURL(sample->mediaURL) : std::nullopt;
            if (file && remote != nullptr)
                playback.videoID = remote->mediaID(*file);
            const auto serverTitle = server ? server->server().title(sample->mediaURL) : std::nullopt;
            if (!file)
                playback.title = phoneText(serverTitle ? *serverTitle : sample->title.value_or(""));
            else if (!playback.videoID)
                // A dropped file: phones cannot name it, so they get no file name either.
                playback.title = localized("Video");
            else
                playback.title = phoneText(serverTitle.value_or(""));
            if (file && playback.videoID && server) {
                playback.hasTracks =
                    server->tracks(*file).hasChoices() || server->audioPlan(*file, television).message().has_value();
            }
            if (sample->positionSeconds)
                playback.position = static_cast<double>(*sample->positionSeconds);
            if (sample->durationSeconds)
                playback.duration = static_cast<double>(*sample->durationSeconds);
            playback.sampledAt = dated != sampledAt->end() ? dated->second : now;
            result.playback = std::move(playback);
        }
    }
    if (const auto volume = volumeByDevice->find(device); volume != volumeByDevice->end())
        result.volume = remote::RemoteVolume{volume->second.level, volume->second.muted};
    if (remote != nullptr) {
        for (const auto& file : videoQueues->queue(device)) {
            // Phones see only what they can name; queue commands count in this list.
            auto id = remote->mediaID(file);
            if (!id)
                continue;
            const auto episode = LibraryGroup::episode(file);
            result.queue.push_back({std::move(*id), phoneText(episode.title), episode.code});
        }
    }
    if (const auto timer = sleepTimers->find(device); timer != sleepTimers->end()) {
        if (const auto* date = timer->second.date())
            result.sleepTimer = remote::RemoteSleepTimer::at(*date);
        else
            result.sleepTimer = remote::RemoteSleepTimer::endOfVideo();
    }
    return result;
}

asio::awaitable<remote::RemoteLibrary> TelevisionsModel::remoteLibrary() {
    const auto [groups, progress] = co_await librarySnapshot();

    remote::RemoteLibrary library;
    const auto* remote = services_.phoneRemote;
    for (const auto& group : groups) {
        remote::RemoteLibraryFolder folder;
        folder.id = PhoneRemote::fileID(group.root());
        folder.name = phoneText(group.name());
        const auto count = std::min(group.files().size(), group.paths().size());
        for (std::size_t index = 0; index < count; ++index)
            folder.videos.push_back(libraryVideo(remote, group.files()[index], group.paths()[index], progress));
        library.folders.push_back(std::move(folder));
    }
    for (const auto& item : LibraryGroup::continueWatching(groups, progress, 5))
        library.continueWatching.push_back(videoIDOf(remote, item.file));

    const auto streams = storage.streams->entries();
    std::vector<VideoURL> links;
    for (const auto& stream : streams)
        links.push_back(VideoURL::link(stream.link));
    const auto linkProgress = co_await libraryProgress(std::move(links));
    for (const auto& stream : streams) {
        remote::RemoteVideo video;
        video.id = PhoneRemote::streamID(stream.link);
        video.title = phoneText(stream.title);
        const auto found = linkProgress.find(VideoURL::link(stream.link));
        fillProgress(video, found == linkProgress.end() ? nullptr : &found->second);
        library.streams.push_back(std::move(video));
    }
    // Read after the waits: a change meanwhile is already in what phones get.
    const auto* current = services_.phoneRemote;
    library.revision = current ? current->libraryRevision.get() : 0;
    co_return library;
}

TelevisionsModel::PlayingLibraryVideo TelevisionsModel::playingLibraryVideo(const std::string& televisionID) const {
    const auto& listed = televisions.get();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const Television& television) { return television.key() == televisionID; });
    if (found == listed.end())
        throw unknownTelevision();
    const auto& server = running.get();
    if (server && services_.phoneRemote) {
        const auto sampled = playbackByDevice->find(found->controlURL);
        const auto media = sampled == playbackByDevice->end() ? std::nullopt : sampled->second.mediaURL;
        const auto file = server->server().videos().fileURL(media);
        if (file && services_.phoneRemote->mediaID(*file))
            return {*file, *found, server};
    }
    throw remote::RemoteError(remote::RemoteError::Reason::notPlayingLibraryVideo,
                              localized("That TV is not playing a library video."));
}

remote::RemoteTracks TelevisionsModel::remoteTracks(const std::string& televisionID) const {
    const auto playing = playingLibraryVideo(televisionID);
    const auto& server = *playing.server;
    const auto tracks = server.tracks(playing.file);
    const auto selection = server.trackSelection(playing.file);
    const auto capabilities = playing.television.capabilities(*storage.preferences);
    remote::RemoteTracks result;
    for (const auto& track : tracks.audio)
        result.audio.push_back(remoteTrack(track, audioPlayable(track, capabilities.playsDTS)));
    // Only text subtitles can be sent to a TV.
    for (const auto& track : tracks.subtitles)
        result.subtitles.push_back(remoteTrack(track, track.isTextSubtitle()));
    if (selection.audio)
        result.selectedAudio = selection.audio->number;
    if (const auto* track = std::get_if<MediaTrack>(&selection.subtitles))
        result.selectedSubtitles = remote::RemoteSubtitleChoice::track(track->number);
    else if (std::holds_alternative<TrackSelection::Off>(selection.subtitles))
        result.selectedSubtitles = remote::RemoteSubtitleChoice::off();
    else
        result.selectedSubtitles = remote::RemoteSubtitleChoice::automatic();
    result.scope =
        selection.scope == TrackScope::folder ? remote::RemoteTrackScope::folder : remote::RemoteTrackScope::video;
    result.folderName = phoneText(playing.file.parent_path().filename().native());
    result.audioNote = audioNote(server.audioPlan(playing.file, playing.television));
    return result;
}

}  // namespace vistagon
