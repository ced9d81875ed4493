/*
 * Drives playback on televisions through one started media server, combining it with the playback
 * monitor, the saved track choices and the listening trackers. Playing, controlling and seeking
 * first refuse a server that has been stopped, then hand the work to shared routines through a
 * fresh PlaybackContext, or talk to the television directly. Opening movies, reading photos and
 * writing track choices happen on the server's blocking workers, so the coroutines do not hold up
 * their executor. Because a wait can outlast the server, some methods test for a stop again after
 * resuming. Stopping ends the listening trackers first and the server last.
 */
#include "VistagonServer/Playback/RunningMediaServer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/AtomicFile.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Listening/ListeningSounds.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PhotosOnTelevision.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Playback/SeekVerification.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/Television/TelevisionHosts.h"

namespace vistagon {

using remote::RemoteListeningPosition;

namespace {

/// Whether a TV's media URL is one of the server's videos with a known file, through any of its addresses.
bool isServedVideo(const server::MediaServer& server, const std::optional<std::string>& mediaURL) {
    return server.videos().fileURL(mediaURL).has_value();
}

/// Whether the TV plays one of the server's slideshow streams or photos that is still served.
asio::awaitable<bool> showsPhotoOf(server::MediaServer server, Television television) {
    // The server and television are by-value parameters, so the coroutine frame keeps them alive
    // across this wait.
    const auto sample = co_await television.playback();
    // A paused or stopped television counts as not showing the photo, as does one that reports no
    // media URL.
    if (sample.state != TelevisionPlaybackState::playing || !sample.mediaURL)
        co_return false;
    const auto& url = *sample.mediaURL;
    if (!server.isSlideshow(url) && !url.starts_with(server.url() + "/photo/"))
        co_return false;
    // The URL's form alone does not prove that the item is still there; having a title on the
    // server does.
    co_return server.title(url).has_value();
}

}  // namespace

// Both the choices and the defaults of the configuration are dereferenced here, so they must be
// set before the call.
std::shared_ptr<RunningMediaServer> RunningMediaServer::start(const PlaybackMediaServer& configured, bool advertising,
                                                              Clock& clock) {
    auto started = configured.server.start(advertising, clock);
    return std::make_shared<RunningMediaServer>(std::move(started), configured.monitor, *configured.choices,
                                                *configured.defaults, clock);
}

// The trackers take their executor from started_, not from the parameter, which is null once it
// has been moved from. Members are initialised in declaration order, so started_ must stay
// declared before listeningTrackers_.
RunningMediaServer::RunningMediaServer(std::shared_ptr<server::StartedMediaServer> started,
                                       std::shared_ptr<PlaybackMonitor> monitor, TrackChoices& choices,
                                       Defaults& defaults, Clock& clock)
    : started_(std::move(started)), monitor_(std::move(monitor)), choices_(choices), defaults_(defaults), clock_(clock),
      listeningTrackers_(ListeningTrackers::make(started_->server().executor(), clock)) {}

// Destroys the members and nothing more; stop() is a coroutine and is not run from here.
RunningMediaServer::~RunningMediaServer() = default;

const server::MediaServer& RunningMediaServer::server() const { return started_->server(); }

const std::shared_ptr<PlaybackResumeStore>& RunningMediaServer::history() const { return monitor_->history(); }

bool RunningMediaServer::advertisesLibrary() const { return started_->advertising(); }

AsyncChannel<FinishedVideo>& RunningMediaServer::finishedVideos() const { return monitor_->finishedVideos(); }

// Throws once stop() has set the flag, which happens before the server itself is stopped, so new
// work is already refused while the shutdown is in progress.
void RunningMediaServer::check() const {
    if (stopped_.load())
        throw PlaybackFileError::serverStopped();
}

PlaybackContext RunningMediaServer::context() const { return PlaybackContext{server(), monitor_, &clock_, &defaults_}; }

// Like the other member coroutines, this one keeps a plain this pointer while suspended, so the
// object must stay alive until the awaited result arrives.
asio::awaitable<PlaybackResult> RunningMediaServer::play(std::int64_t videoID, Television television, bool fromStart) {
    check();
    co_return co_await playVideo(context(), videoID, std::move(television), fromStart, false);
}

asio::awaitable<PlaybackResult> RunningMediaServer::play(std::filesystem::path file, Television television,
                                                         bool fromStart) {
    check();
    const auto& served = server();
    // Looking at the file waits on the disk: on the server's blocking workers.
    const auto movie = co_await served.parts().blocking->run([&file] { return Movie::make(file); });
    if (!movie)
        throw UnsupportedVideo();
    // Registering the file gives it a video id, so from here a loose file takes the same route as
    // a video that was asked for by id.
    const auto videoID = served.dropped().registerVideo(*movie);
    co_return co_await playVideo(context(), videoID, std::move(television), fromStart, false);
}

asio::awaitable<PlaybackResult> RunningMediaServer::showPhoto(std::string data, std::string title, bool inSlideshow,
                                                              Television television) {
    check();
    // Letterboxing needs both a slideshow and an FFmpeg executable. With inSlideshow true but no
    // FFmpeg this is false, and the photo is shown singly by showPhotoOnTelevision below.
    const bool letterbox = inSlideshow && FFmpeg::executable().has_value();
    auto photo = co_await server().parts().blocking->run(
        [&data, &title, letterbox] { return ServedPhotos::prepare(data, std::move(title), letterbox); });
    // A cancellation that came while the photo was being prepared takes effect here, before the
    // television is sent anything.
    co_await throwIfCancelled();
    // The server may have stopped while the photo was made.
    check();
    if (letterbox)
        co_return co_await showSlideshowPhoto(context(), std::move(photo), std::move(television));
    co_return co_await showPhotoOnTelevision(context(), std::move(photo), std::move(television));
}

asio::awaitable<PlaybackResult> RunningMediaServer::showPhoto(std::filesystem::path file, bool inSlideshow,
                                                              Television television) {
    // Tested before the read, so a file of another kind is refused without loading its content.
    if (!PhotoFiles::isPhoto(file))
        throw PhotoError();
    auto data = co_await server().parts().blocking->run([&file] { return AtomicFile::read(file); });
    // The title is the file name without its last extension: "beach.jpg" becomes "beach".
    auto title = file.stem().string();
    co_return co_await showPhoto(std::move(data), std::move(title), inSlideshow, std::move(television));
}

asio::awaitable<PlaybackResult> RunningMediaServer::playStream(std::string link, std::optional<std::string> title,
                                                               Television television, bool fromStart) {
    check();
    co_return co_await playStreamOnTelevision(context(), std::move(link), std::move(title), std::move(television),
                                              fromStart);
}

asio::awaitable<void> RunningMediaServer::control(TelevisionControl command, Television television) {
    check();
    // The monitor acts before the command is sent. For a stop it ends its monitoring; for other
    // commands it saves the position the television had before the command changed it.
    if (command == TelevisionControl::stop)
        co_await monitor_->stopMonitoring(television);
    else
        co_await monitor_->savePosition(television);
    co_await television.control(command);
    // Reached only when the command went through; if control throws, the slideshow stream stays in
    // place.
    if (command == TelevisionControl::stop)
        stopSlideshow(television);
}

// Supplies the operations for SlideshowLoop and returns how the show ended. A negative count is
// treated as 0, because casting -1 to std::size_t would ask for an enormous vector.
asio::awaitable<SlideshowEnd> RunningMediaServer::runSlideshow(Television television, std::int64_t count,
                                                               std::int64_t start, Clock::Duration interval,
                                                               std::function<asio::awaitable<bool>(std::size_t)> show) {
    // The links are checked against the server as it was when the show began.
    const auto served = server();
    SlideshowLoop::Operations operations;
    operations.isShowing = [](std::size_t) { return false; };
    operations.show = std::move(show);
    // The captures are copied into the parameters of showsPhotoOf, so the returned awaitable does
    // not depend on this lambda staying alive.
    operations.stillShowing = [served, television]() { return showsPhotoOf(served, television); };
    // Needed to fill the operation set; the items below are all photos, so there is no video to
    // play.
    operations.playVideo = [](std::size_t) -> asio::awaitable<bool> { co_return false; };
    // Every item is a photo.
    std::vector<bool> items(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), false);
    co_return co_await SlideshowLoop::run(std::move(items), start, interval, true, std::move(operations), clock_);
}

// Streams are kept per control URL. Replacing the entry with null hands back the previous stream,
// which is closed here; without one nothing happens.
void RunningMediaServer::stopSlideshow(const Television& television) {
    if (const auto stream = server().slideshows().replace(television.controlURL, nullptr))
        stream->close();
}

asio::awaitable<std::int64_t> RunningMediaServer::seek(Television television, std::int64_t seconds) {
    check();
    const auto sample = co_await television.playback();
    // The decision rests on what the television reports now. Media that is neither one of the
    // server's videos nor a recorded relay is refused before a seek is sent.
    if (!isServedVideo(server(), sample.mediaURL) && !server().isRecordedRelay(sample.mediaURL))
        throw SeekError::notLocalVideo();
    const auto position = co_await seekWithVerification(television, seconds, clock_);
    // Must come before the save: PlaybackResumeStore::record does not count positions below the
    // minimum. With a minimum of 600, a seek back to 120 would otherwise not be stored.
    co_await monitor_->clearMinimumPosition(television);
    co_await monitor_->savePosition(television);
    // The position found by the verification, which may differ from the seconds asked for.
    co_return position;
}

TelevisionCapabilities RunningMediaServer::capabilities(const std::optional<Television>& television) const {
    if (television)
        return television->capabilities(defaults_);
    return TelevisionHosts::playsDTS(std::nullopt, defaults_);
}

VideoTracks RunningMediaServer::tracks(const std::filesystem::path& file) const {
    return server().trackServing().tracks(file);
}

TrackSelection RunningMediaServer::trackSelection(const std::filesystem::path& file) const {
    return server().trackServing().selection(file);
}

AudioPlan RunningMediaServer::audioPlan(const std::filesystem::path& file,
                                        const std::optional<Television>& television) const {
    // A cast device gets the original audio without the file's tracks being consulted; videoPlan
    // makes the same exception. Otherwise both take their half of one plan, made for the
    // television's capabilities.
    if (television && television->castDevice)
        return AudioPlan::original();
    return server().trackServing().planForFile(file, capabilities(television)).audio;
}

VideoPlan RunningMediaServer::videoPlan(const std::filesystem::path& file,
                                        const std::optional<Television>& television) const {
    if (television && television->castDevice)
        return VideoPlan::original();
    return server().trackServing().planForFile(file, capabilities(television)).video;
}

asio::awaitable<std::optional<PlaybackResult>> RunningMediaServer::applyTracks(TrackChoice choice, TrackScope scope,
                                                                               std::filesystem::path file,
                                                                               std::optional<Television> television) {
    check();
    // The choices' file is shared with other processes and locked while it is written: on the blocking workers.
    const bool sameTitle = co_await server().parts().blocking->run([this, &choice, scope, &file] {
        // Yields a title only for a choice stored for the file itself; a choice of wider scope, or
        // none, counts as having no title.
        const auto titleOf = [](const std::optional<std::pair<TrackChoice, TrackScope>>& stored) {
            return stored && stored->second == TrackScope::file ? stored->first.title : std::nullopt;
        };
        // Must be read before the save, or the new choice would be compared with itself. A stored
        // file title of 1 and a new file choice of 2 give false; no stored choice and a new one of
        // another scope give true, as both sides are empty.
        const bool same = titleOf(choices_.choice(file)) == (scope == TrackScope::file ? choice.title : std::nullopt);
        choices_.save(choice, scope, file);
        return same;
    });
    // Done even without a television, so the subtitles are prepared for a later playback too.
    co_await server().trackServing().prepareSubtitles(file);
    if (!television)
        co_return std::nullopt;
    std::optional<std::filesystem::path> played;
    try {
        const auto sample = co_await television->playback();
        played = server().videos().fileURL(sample.mediaURL);
    } catch (const std::exception&) {
        // The choice is already saved, so a television that cannot be asked is no error; there is
        // just no playback to restart.
        co_return std::nullopt;
    }
    // Restarts only when the television is playing this very file, compared by the key that also
    // identifies its resume record.
    if (!played || VideoURL::file(*played).key() != VideoURL::file(file).key())
        co_return std::nullopt;
    check();
    const auto movie = co_await server().parts().blocking->run([&file] { return Movie::make(file); });
    if (!movie)
        throw UnsupportedVideo();
    const auto videoID = server().dropped().registerVideo(*movie);
    // Playback resumes when the title is unchanged and starts from the beginning when it changed,
    // since a position in one title means nothing in another.
    co_return co_await playVideo(context(), videoID, std::move(*television), !sameTitle, true);
}

asio::awaitable<RemoteListeningPosition> RunningMediaServer::listeningPosition(Television television,
                                                                               std::string listener) {
    co_return co_await listeningTrackers_->position(std::move(television), server(), std::move(listener));
}

asio::awaitable<void> RunningMediaServer::stopListening(Television television, std::string listener) {
    co_await listeningTrackers_->leave(std::move(television), std::move(listener));
}

asio::awaitable<std::optional<ListeningSound>>
RunningMediaServer::listeningSound(std::optional<std::string> mediaURL) const {
    // A copy of the server, held in the coroutine frame together with mediaURL, so the references
    // captured below stay valid while the worker runs.
    const auto served = server();
    auto resolve = [&served, &mediaURL] { return resolveListeningSound(served, mediaURL); };
    co_return co_await served.parts().blocking->run(std::move(resolve));
}

asio::awaitable<void> RunningMediaServer::stop() {
    co_await listeningTrackers_->stopAll();
    // The exchange lets one caller through to stop the server. A later or simultaneous call still
    // stops the trackers, then returns without waiting for the first to finish.
    if (stopped_.exchange(true))
        co_return;
    co_await started_->stop();
}

}  // namespace vistagon
