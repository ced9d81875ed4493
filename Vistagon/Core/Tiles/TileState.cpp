/*
 * Turns what the model and its running media server know about one TV into what its tile shows.
 * First tileFacts does the lookups and gathers the answers; then tileState derives the tile from
 * those answers alone, without touching the model. The server is asked about the media URL of the
 * last sample, so the served file, the title and the relay link hang on that sample. Later steps
 * build on earlier ones: the served file decides the neighbours and the photo queue match, and in
 * tileState the state and the menu video steer the badge, hint, preview and rows.
 */
#include "Vistagon/Core/Tiles/TileState.h"

#include <boost/url/parse.hpp>

#include "Platform/Text.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using State = TelevisionPlaybackState;

/// The host of a TV's device URL, which is the address it fetches videos from; none for a Cast device's.
std::optional<std::string> deviceHost(const std::string& deviceURL) {
    // A URL that does not parse, or that has no authority or an empty host, gives none. The port
    // is left out: "tv:8080" in the URL gives "tv".
    const auto parsed = boost::urls::parse_uri(deviceURL);
    if (!parsed || !parsed->has_authority() || parsed->host().empty())
        return std::nullopt;
    return parsed->host();
}

// Compares the spelling only, without asking the disk: "/a/./b.mkv" equals "/a/b.mkv", but a
// symbolic link and its target count as different files.
bool sameFile(const std::filesystem::path& left, const std::filesystem::path& right) {
    return left.lexically_normal() == right.lexically_normal();
}

}  // namespace

bool isActive(TelevisionPlaybackState state) {
    return state == State::playing || state == State::paused || state == State::loading;
}

std::string statusText(TelevisionPlaybackState state) {
    switch (state) {
    case State::playing: return localized("Playing");
    case State::paused: return localized("Paused");
    case State::stopped: return localized("Stopped");
    case State::loading: return localized("Loading…");
    case State::idle: return localized("Ready");
    case State::unknown: return localized("Checking status…");
    case State::unavailable: return localized("Unavailable");
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return localized("Checking status…");
}

std::optional<TelevisionPlayback> lastSample(const TelevisionsModel& model, const std::string& deviceURL) {
    const auto found = model.playbackByDevice->find(deviceURL);
    return found == model.playbackByDevice->end() ? std::nullopt : std::optional(found->second);
}

TileFacts tileFacts(const TelevisionsModel& model, const Television& television) {
    const auto& device = television.controlURL;
    TileFacts facts;
    facts.sample = lastSample(model, device);
    // Empty without a sample as well as for a sample that names no media, so the lookups below
    // need no second check for the sample.
    const auto media = facts.sample ? facts.sample->mediaURL : std::nullopt;
    const bool active = facts.sample && isActive(facts.sample->state);

    if (const auto running = model.running.get()) {
        const auto& server = running->server();
        facts.servedFile = server.videos().fileURL(media);
        facts.serverTitle = server.title(media);
        facts.recordedRelay = server.isRecordedRelay(media);
        facts.recordedRelayLink = server.recordedRelayLink(media);
        facts.photo = server.isPhoto(media);
        facts.slideshowStream = media && server.isSlideshow(*media);
        // An active TV without a media URL is left out too: it is already playing something, and a
        // menu video would contradict its state.
        if (!media && !active)
            facts.menuVideo = server.videos().streamedVideo(deviceHost(device));
    }
    if (facts.servedFile)
        facts.neighbours = LibraryGroup::neighbours(*facts.servedFile, model.libraryGroups.get());
    // The address the model's own server listens on, as the running server's URLs name it.
    const auto address = model.storage.server ? model.storage.server->address : model.preferredServerAddress();
    facts.ours = server::ServedVideos::isVideoURL(media, address);

    facts.busy = model.busy.get();
    // The current item must be a video and the very file the server serves now. With no running
    // server the served file is empty, so this stays false even while a queue exists.
    if (const auto queue = model.photoQueues->find(device); queue != model.photoQueues->end()) {
        facts.hasPhotoQueue = true;
        const auto video = queue->second.videoURL(queue->second.index);
        facts.queueVideoServed = video && facts.servedFile && sameFile(*video, *facts.servedFile);
    }
    facts.slideshowHere = model.slideshow->device == device;
    facts.hasResumeOffer = model.resumeOffers->contains(device);
    facts.hasUpNext = model.videoQueues->hasQueue(device);
    facts.hasSleepTimer = model.sleepTimers->contains(device);
    facts.customName = television.customName.has_value();
    // This set is looked up by the TV's key(), unlike the tables above, which go by its
    // controlURL.
    facts.missing = model.missingTelevisions->contains(television.key());
    facts.libraryVideoCount = model.libraryVideoCount();
    // The recent streams are read only when the library has no video, the one case they decide.
    facts.hasRecentStreams =
        facts.libraryVideoCount == 0 && model.storage.streams && !model.storage.streams->entries().empty();
    return facts;
}

TileState tileState(const TileFacts& facts) {
    TileState tile;
    const auto& sample = facts.sample;
    tile.state = sample ? sample->state : State::unknown;
    tile.active = isActive(tile.state);
    // A duration of 0 is no length at all: it would give a slider without range and skips that clamp to −1.
    const auto duration = sample ? sample->durationSeconds.value_or(0) : 0;
    // A length alone is not enough: a video from elsewhere that reports 5400 seconds still gets no
    // slider and no skips.
    tile.seekable = duration > 0 && (facts.servedFile || facts.ours || facts.recordedRelay);
    tile.duration = std::max<std::int64_t>(duration, 0);

    const auto media = sample ? sample->mediaURL : std::nullopt;
    // The server is asked for the menu video only in that situation; the facts may still carry one otherwise.
    const auto menuVideo = !media && !tile.active ? facts.menuVideo : std::nullopt;
    tile.showsMedia = tile.active || menuVideo;

    // The server's title wins. The TV's own title counts only for this computer's URLs, and a menu
    // video falls back to its file name without the extension, "Film.mkv" giving "Film". Other
    // media stays untitled.
    std::optional<std::string> title = facts.serverTitle;
    if (!title && facts.ours && sample)
        title = sample->title;
    if (!title && menuVideo)
        title = menuVideo->stem().string();

    if (facts.servedFile)
        tile.currentFile = VideoURL::file(*facts.servedFile);
    else if (facts.ours && media)
        tile.currentFile = VideoURL::link(*media);
    else if (facts.recordedRelayLink)
        tile.currentFile = VideoURL::link(*facts.recordedRelayLink);
    else if (menuVideo)
        tile.currentFile = VideoURL::file(*menuVideo);

    // Header.
    const bool playingBadge = tile.state == State::playing || menuVideo;
    // A menu video exists only while the state is not active, so the state's own word would be
    // "Ready" or "Stopped" although the TV plays; the badge therefore overrides it.
    tile.badge = {menuVideo ? localized("Playing") : statusText(tile.state), playingBadge ? "play.fill" : "circle.fill",
                  playingBadge};
    // Comes before the state checks, because a menu video also satisfies the last one and would
    // get the invitation to drop a file.
    if (menuVideo)
        tile.hint = localized("Playing from the TV's menu. Use the remote to control it.");
    else if (tile.state == State::unavailable)
        tile.hint = localized("Turn on the TV to play on it");
    else if (!tile.active)
        tile.hint = localized("Click to choose, or drop a video or photo");
    if (tile.showsMedia && tile.currentFile) {
        tile.preview = tile.currentFile;
        // Whole minutes only, so that the frame changes once a minute rather than at every sample.
        const auto position = std::max<std::int64_t>(sample ? sample->positionSeconds.value_or(0) : 0, 0);
        // Integer division drops the seconds: 3725 / 60 is 62, and 62 * 60 gives 3720. A negative
        // position counts as 0, and a menu video is shown at second 120 whatever the sample says.
        tile.previewSecond = menuVideo ? 120 : position / 60 * 60;
    }
    if (tile.showsMedia && title)
        tile.title = text::repairedUTF8(*title);
    tile.headerChoosesFile = !tile.active && tile.state != State::unavailable;
    tile.headerEnabled = !facts.busy;
    tile.offersOwnName = facts.customName;
    tile.offersForget = facts.missing;

    // Rows.
    tile.showsSlider = tile.active && tile.seekable;
    tile.sliderEnabled = tile.state != State::loading;
    // The order matters. A photo queue takes the row only while the TV shows something that
    // belongs to it, so a TV with a queue that plays another film gets the transport buttons. The
    // resume offer comes last and also yields to a menu video, which sets showsMedia without
    // making the tile active.
    if (facts.hasPhotoQueue && (facts.slideshowHere || facts.photo || facts.queueVideoServed))
        tile.controlRow = TileControlRow::photos;
    else if (tile.active)
        tile.controlRow = TileControlRow::transport;
    else if (!tile.showsMedia && facts.hasResumeOffer)
        tile.controlRow = TileControlRow::resumeOffer;
    tile.showsUpNext = facts.hasUpNext;
    tile.showsBottomBar = tile.state != State::unavailable;
    tile.bottomBarEnabled = !facts.busy;
    tile.libraryEnabled = facts.libraryVideoCount > 0 || facts.hasRecentStreams;
    // A set timer keeps its control on the tile after playback has ended.
    tile.showsSleepTimer = tile.active || facts.hasSleepTimer;
    return tile;
}

void enterTile(TelevisionsModel& model, const Television& television) {
    model.pointedDevice.set(television.controlURL);
}

}  // namespace vistagon
