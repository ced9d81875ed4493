#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"
#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/Intents/IntentActions.h"
#include "Vistagon/Core/Listening.h"
#include "Vistagon/Core/MediaServerLauncher.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/NowPlaying.h"
#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/PhotoQueue.h"
#include "Vistagon/Core/ResumeOffer.h"
#include "Vistagon/Core/ServerOnDemand.h"
#include "Vistagon/Core/SlideshowConfiguration.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/NextVideo.h"
#include "VistagonServer/Library/SleepTimer.h"
#include "VistagonServer/Library/UpNextQueues.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class AppCore;
class AudioPlayer;
class Defaults;
class MenuBarModel;
class ModelOutlets;
class ModelReports;
class PhoneRemote;
class PlaybackResumeStore;
class RecentStreams;
class RunningMediaServer;
class TelevisionSessions;
class ThreadPool;
class TrackChoices;
enum class ModelFeature;
class VideoFrames;
enum class TrackScope;
namespace remote {
enum class RemoteTrackScope;
struct RemoteCommand;
struct RemoteCommandResult;
struct RemoteLibrary;
struct RemoteListeningPosition;
struct RemoteState;
struct RemoteSubtitleChoice;
struct RemoteTelevision;
struct RemoteTracks;
}  // namespace remote
struct TrackChoice;
struct FinishedVideo;
struct ListeningSound;
namespace sleepTimerControl {
struct Item;
}

/// The name tiles, menus, messages and phones show for a TV: its custom or device name without a leading "[TV]",
/// trimmed of blanks and other space separators (line breaks are kept); the untouched name when that leaves nothing.
std::string tileName(const Television& television);

/// What a start command did, for the front ends and model operations that act on its result.
enum class RunResult {
    /// The TV took it.
    started,
    /// It failed; the model's `error` (and the bound outcome) hold the sentence.
    failed,
    /// Another command was busy: nothing ran; a bound outcome holds `TelevisionsModel::busySentence()`.
    dropped,
    /// The command's task was cancelled; nothing was reported.
    cancelled,
};

/// The application's one model of TVs and of what plays on them. Every front end reads its fields and acts through
/// its operations; none talks to a TV or the media server by another road.
///
/// Lives on the main executor: its fields are read and written there only, and every operation is called and
/// resumes there. TV requests and the media server's work run on the engine executor, folder walks and other
/// blocking file work on the pool; every wait is timed by the model's clock. Cancelling an operation's coroutine
/// cancels the TV request it waits for. Its owner awaits `stop` before destroying it.
class TelevisionsModel {
    // First, so that the observed fields below can name it.
    ChangeSignal changes_;

public:
    /// The outside stores and settings the model works with; fixed at creation.
    struct Storage {
        /// A fixed address and port of the media server.
        struct Endpoint {
            std::string address;
            int port = 0;
            bool operator==(const Endpoint&) const = default;
        };

        std::shared_ptr<PlaybackResumeStore> history;
        std::shared_ptr<TelevisionSessions> sessions;
        std::shared_ptr<RecentStreams> streams;
        std::shared_ptr<TrackChoices> choices;
        std::shared_ptr<Defaults> preferences;
        /// Absent: the "serverAddress" default and port 8200.
        std::optional<Endpoint> server;
        /// Seconds between two samples of a TV by the playback monitor of every server the model launches.
        double monitorInterval = 5.0;
        /// Whether TV searches also browse for Cast devices.
        bool findsCastDevices = true;
        /// Whether `startLoops` starts the TV search; off in UI-test scenes.
        bool searchesTelevisions = true;

        /// The storage of the normal application: the stores and settings `core` owns, no fixed endpoint, 5 s,
        /// Cast devices searched.
        static Storage live(AppCore& core);
    };

    /// What the model runs on; every piece outlives the model.
    struct Services {
        /// The main executor: the model's fields and operations live there. Need not be an io_context.
        boost::asio::any_io_executor main;
        /// An io_context's executor for TV requests and the media server (sockets are opened there).
        boost::asio::any_io_executor engine;
        ThreadPool* pool = nullptr;
        Clock* clock = nullptr;
        ModelReports* reports = nullptr;
        /// The application's status and the library statistics; none: nothing is published.
        ModelOutlets* outlets = nullptr;
        /// The phone remote: the model publishes the ids of its library and streams there, reads them back and fills
        /// its handlers; none: phones know no ids.
        PhoneRemote* phoneRemote = nullptr;
        /// The TV search from this computer's address; none: the media server's search on the engine executor.
        std::function<boost::asio::awaitable<std::vector<Television>>(std::string address, bool includeCast)>
            findTelevisions = {};
        /// This computer's IPv4 address, the first candidate that still is one; none: `LocalNetworkAddress`.
        std::function<std::optional<std::string>(const std::vector<std::string>& preferring)> localAddress = {};
        /// The tray's model, which the Now Playing refresh writes; none: nothing is written.
        MenuBarModel* menuBar = nullptr;
        /// The audio engine a TV's sound plays on when it is heard on this computer; none: `PulseAudioPlayer`.
        std::function<std::shared_ptr<AudioPlayer>()> audioPlayer = {};
    };

    /// One press of a media key or a transport button of the tray.
    struct MediaKey {
        enum class Kind { play, pause, togglePlayPause, stop, skip, seek, previous, next };
        Kind kind;
        /// The jump of `skip`, the position of `seek`.
        std::int64_t seconds = 0;
    };

    /// Options of one start command.
    struct RunOptions {
        /// Only for the photo and slideshow steps that must not end the running slideshow; they show no status.
        bool keepingSlideshow = false;
        /// Whether a successful start counts as a started video for the usage statistics.
        bool counted = true;
    };

    using StartOperation = std::function<boost::asio::awaitable<PlaybackResult>()>;

    /// The application's media server port, when `storage.server` does not fix one.
    static constexpr int applicationPort = 8200;

    /// "Vistagon is busy with another command. Try again.", the answer of a command dropped by the busy guard.
    static std::string busySentence();

    TelevisionsModel(Storage storage, Services services);
    /// Cancels what still runs without waiting: a cancelled task resumes later and would find the model gone, so
    /// await `stop` first.
    ~TelevisionsModel();
    TelevisionsModel(const TelevisionsModel&) = delete;
    TelevisionsModel& operator=(const TelevisionsModel&) = delete;

    // ---- Fields ----
    // Per-TV tables are keyed by the TV's device URL (`Television::controlURL`), except `missingTelevisions` and
    // `restoredSessions`, keyed by the identity key (`Television::key()`), which survives a change of address.

    /// Every observed field's writes, with the field's name: for tools and watchers that follow the whole model.
    Subscription observeFields(std::function<void(std::string_view field)> callback);

    const Storage storage;

    Observed<std::vector<Television>, Notify::always> televisions{"televisions", changes_};
    Observed<std::set<std::string>> missingTelevisions{"missingTelevisions", changes_};
    Observed<bool> scanning{"scanning", changes_, false};
    Observed<bool> rescanning{"rescanning", changes_, false};
    Observed<std::map<std::string, WallTime>> sampledAt{"sampledAt", changes_};
    Observed<std::optional<std::string>> pointedDevice{"pointedDevice", changes_};
    Observed<std::map<std::string, std::int64_t>> seekTargets{"seekTargets", changes_};
    Observed<std::map<std::string, ModelTask>> skipDelays{"skipDelays", changes_};
    Observed<std::map<std::string, SleepTimer>> sleepTimers{"sleepTimers", changes_};
    Observed<std::map<std::string, TelevisionVolume>, Notify::always> volumeByDevice{"volumeByDevice", changes_};
    Observed<SlideshowConfiguration> slideshow{"slideshow", changes_};
    Observed<std::map<std::string, PhotoQueue>, Notify::always> photoQueues{"photoQueues", changes_};
    Observed<std::set<std::string>> finishedSlideshowVideos{"finishedSlideshowVideos", changes_};
    Observed<std::optional<ModelTask>> photosExport{"photosExport", changes_};
    Observed<UpNextQueues> videoQueues{"videoQueues", changes_};
    Observed<std::set<std::string>> restoredSessions{"restoredSessions", changes_};
    Observed<std::map<std::string, ResumeOffer>> resumeOffers{"resumeOffers", changes_};
    /// The library file or stream link each TV was last seen playing from this computer in this run.
    Observed<std::map<std::string, VideoURL>> lastPlayedFile{"lastPlayedFile", changes_};
    Observed<std::map<std::string, TelevisionPlayback>, Notify::always> playbackByDevice{"playbackByDevice", changes_};
    Observed<std::vector<LibraryGroup>, Notify::always> libraryGroups{"libraryGroups", changes_};
    Observed<std::int64_t> libraryRevision{"libraryRevision", changes_, 0};
    Observed<std::optional<std::string>> libraryTelevisionChoice{"libraryTelevisionChoice", changes_};
    Observed<std::map<std::string, Listening>, Notify::always> listening{"listening", changes_};
    Observed<std::optional<std::string>> playbackStatus{"playbackStatus", changes_};
    Observed<std::shared_ptr<RunningMediaServer>> running{"running", changes_};
    /// The named loops, on the main executor.
    NamedTasks loops;
    /// What the desktop's Now Playing controls show; its handlers are installed by the application.
    NowPlaying nowPlaying;
    Observed<bool> busy{"busy", changes_, false};
    Observed<std::optional<std::string>> error{"error", changes_};

    /// Ends the model's own work and returns once all of it has ended: its loops, the tasks it started itself, a
    /// pending skip's pause and the picks in `photosExport` are cancelled, and no watcher, loop or task starts any
    /// more. Runs on the main executor. Commands a caller still awaits are the caller's to end.
    boost::asio::awaitable<void> stop();

    // ---- State and storage ----

    /// "serverAddress" of the preferences, trimmed of white space and line breaks; empty when absent.
    std::string preferredServerAddress() const;
    /// Builds and starts a media server of `folders` on `storage.server`, else on the preferred address and port
    /// 8200, announcing it only when there are folders. Does not store it in `running`. Throws the server's errors;
    /// nothing stays listening after a failure.
    boost::asio::awaitable<std::shared_ptr<RunningMediaServer>>
    launchMediaServer(std::vector<std::filesystem::path> folders);
    /// The number of video files of `libraryGroups`.
    std::size_t libraryVideoCount() const;
    /// The listed TV with this device URL.
    std::optional<Television> television(const std::string& deviceURL) const;

    // ---- Command runner and error report ----

    /// Runs one start command under the busy guard: the status line while the TV connects, one sentence for the
    /// result, the reports, and `report` for a failure. Never throws; returns what happened.
    boost::asio::awaitable<RunResult> runPlayback(RunOptions options, CommandContext context, StartOperation operation);
    /// Shows `message` as the model's `error` and fills the context's outcome with it.
    void report(const std::string& message, const CommandContext& context);

    // ---- Files and photo queues ----

    /// A photo file as a one-item photo queue, any other file as a video from its resume position.
    boost::asio::awaitable<RunResult> playFile(std::filesystem::path file, Television television,
                                               CommandContext context = {});
    /// The start operation of a video file, on the server on demand.
    boost::asio::awaitable<PlaybackResult> startFile(std::filesystem::path file, Television television);
    /// Files dropped on or opened for a TV: waits up to 5 s for a busy model, then plays the first video and queues
    /// the other videos only when that start succeeded; without videos, shows the photos as a new photo queue.
    boost::asio::awaitable<void> enqueueVideos(std::vector<std::filesystem::path> files, Television television,
                                               CommandContext context = {});
    /// Replaces the TV's photo queue with `items` and shows the first.
    boost::asio::awaitable<PlaybackResult> showPhotos(std::vector<PhotoSelection> items, Television television,
                                                      CommandContext context = {});
    /// Shows item `index` of the TV's photo queue; a slideshow step shows no status and always goes through the
    /// TV's slideshow stream. Throws `PlaybackFileError` for an index outside the queue or a picked photo without
    /// data, and the start's errors.
    boost::asio::awaitable<PlaybackResult> loadPhotoQueueItem(std::int64_t index, Television television,
                                                              bool slideshowStep, CommandContext context = {});
    /// The previous and next photo buttons: `loadPhotoQueueItem` without the slideshow step.
    boost::asio::awaitable<PlaybackResult> showPhotoQueueItem(std::int64_t index, Television television,
                                                              CommandContext context = {});
    /// The "playNextEpisode" default: on unless it holds false.
    bool playsNextEpisode() const;

    // ---- Stream links ----

    /// The remembered title of the link, else the title the TV's session keeps for it, else its default title.
    std::string streamTitle(const std::string& link, const std::optional<Television>& television) const;
    /// Plays a link (a "file:" URL plays as a file); a remembered link moves to the front when the start succeeded.
    boost::asio::awaitable<RunResult> playStream(std::string link, Television television, CommandContext context = {});
    /// The start operation of a link, on the server on demand.
    boost::asio::awaitable<PlaybackResult> startStream(std::string link, std::optional<std::string> title,
                                                       Television television, bool resume);
    /// The stream sheet's open mode: plays the link and, with `addToLibrary`, remembers it once the start succeeded.
    boost::asio::awaitable<RunResult> openStream(std::string link, std::string title, bool addToLibrary,
                                                 Television television, CommandContext context = {});
    /// The stream sheet's add mode: remembers the link without playing it.
    void addStreamToLibrary(const std::string& link, const std::string& title, CommandContext context = {});
    /// Gives a remembered link a new link and title; a new link takes the old one's resume record and every TV
    /// session naming it along.
    boost::asio::awaitable<void> renameStream(std::string link, std::string newLink, std::string title,
                                              CommandContext context = {});
    void removeStreams(const std::vector<std::string>& links);

    // ---- Up Next ----

    void removeQueuedVideo(std::int64_t index, const std::string& deviceURL);
    /// Plays the first file of the TV's queue, taken out first. Nothing (no result) for an unknown TV or an empty
    /// queue; `dropped` while the model is busy, the queue untouched.
    boost::asio::awaitable<std::optional<RunResult>> playQueued(std::string deviceURL, CommandContext context = {});
    /// Moves entry `index` to the front and plays it; nothing for an index outside the queue.
    boost::asio::awaitable<std::optional<RunResult>> playQueuedNow(std::int64_t index, std::string deviceURL,
                                                                   CommandContext context = {});
    /// The "next video" command: the Up Next queue, else the next file of the played file's library group.
    /// False when there is nothing to start.
    boost::asio::awaitable<bool> playNextFromFolder(Television television, CommandContext context = {});

    // ---- Sessions and resume offers ----

    /// After each sample: what the TV plays from this computer, kept in `lastPlayedFile` and the stored session.
    void notePlayback(const Television& television);
    boost::asio::awaitable<void> refreshResumeOffer(Television television);
    /// "Forget this video": the stored last video and the offer go, the stored queue stays.
    void forgetLastVideo(const Television& television);
    /// Restores the stored queue and the resume offer of every listed TV not restored in this run.
    boost::asio::awaitable<void> restoreSessions();
    /// Writes the queue of every restored TV into its stored session.
    void saveQueues();

    // ---- Sampling ----

    /// The listed TVs not marked missing, in list order.
    std::vector<Television> reachableTelevisions() const;
    /// Samples one TV and stores what it plays; never throws.
    boost::asio::awaitable<void> refreshPlayback(Television television);

    // ---- Target TV and Now Playing ----

    /// The TV that keys, Now Playing and intents act on when nothing else decides: the only reachable TV, else the
    /// reachable TV of `pointedDevice`.
    std::optional<Television> targetTelevision() const;
    /// The video this computer plays on the target TV, else on the first TV that plays or pauses one: a library
    /// file of the running server or a video URL of this computer, never a slideshow. Computed afresh each time.
    std::optional<NowPlaying::Item> nowPlayingSnapshot() const;
    /// Copies the snapshot into `nowPlaying` and the tray's model with the TV's name, volume and sleep timer.
    void updateNowPlaying();
    /// Copies the snapshot TV's known volume and mute into the tray's model.
    void updateMenuBarVolume();

    // ---- Handler installation ----

    /// A new set of the seven key handlers, each holding the model: call them only while it lives.
    NowPlaying::Handlers nowPlayingHandlers();
    /// Gives the tray's model its own new set of key handlers and its volume actions.
    void installNowPlayingHandlers();
    /// Fills the five intent actions with the model's.
    void installIntentActions(IntentActions& actions);
    /// Gives the services' phone remote all its handlers (the frame handler holds only the remote and the frames,
    /// the others the model), then asks an enabled remote that is off to start. Nothing without a remote.
    void installRemoteHandlers(VideoFrames& frames);

    // ---- Media keys and the tray's volume ----

    /// Starts the key's operation on the TV of the Now Playing snapshot as a task of the model, with the origin
    /// `nowPlaying`; failures reach the model's error. Nothing (and no task) without a snapshot or its TV.
    std::optional<ModelTask> pressMediaKey(MediaKey key);
    /// Resumes or pauses unless the last sample is already in the wanted state; without a sample only resumes.
    boost::asio::awaitable<void> setPlaying(bool wanted, Television television,
                                            std::optional<TelevisionPlayback> playback, CommandContext context = {});
    /// Resumes a paused TV, pauses in any other state.
    boost::asio::awaitable<void> togglePlayPause(Television television, std::optional<TelevisionPlayback> playback,
                                                 CommandContext context = {});
    /// Seeks to `seconds` clamped into the sampled video; nothing without a positive duration.
    boost::asio::awaitable<void> seekFromNowPlaying(std::int64_t seconds, Television television,
                                                    std::optional<TelevisionPlayback> playback,
                                                    CommandContext context = {});
    /// Plays the file before the played one in its library group; nothing at the group's start.
    boost::asio::awaitable<void> playPreviousVideo(Television television, std::optional<TelevisionPlayback> playback,
                                                   CommandContext context = {});
    /// Switches the TV's mute against the known one (on when none is known), then reads the volume back.
    boost::asio::awaitable<void> toggleMute(Television television, CommandContext context = {});

    // ---- Intent actions ----
    // Each returns its sentence or throws `IntentFailure`; model work runs with the origin `shortcuts`.

    /// Plays a library file that exists, named by an absolute path, on the TV `waitForTelevision` chooses, once the
    /// model is free.
    boost::asio::awaitable<std::string> playVideoAction(std::filesystem::path file);
    /// Plays the first continue-watching video as `playVideoAction` does.
    boost::asio::awaitable<std::string> continueWatchingAction();
    /// The Now Playing TV, else the target TV, else the first reachable one; searches when none is known and no
    /// search runs, and looks again every 0.3 s while one runs, for 10 s on the continuous clock.
    boost::asio::awaitable<Television> waitForTelevision();
    /// Pause or resume, stop, or next video on the Now Playing TV, reachable or not.
    boost::asio::awaitable<std::string> transportAction(IntentActions::Transport transport);
    /// One transport command on one TV, with its sentence; failures go to the context's outcome.
    boost::asio::awaitable<std::string> performTransport(IntentActions::Transport transport, Television television,
                                                         NowPlaying::Item item, CommandContext context);
    /// Sets the chosen TV's volume to `level` clamped into 0…100; the sentence names the level sent.
    boost::asio::awaitable<std::string> setVolumeAction(std::int64_t level);
    /// Sends the level, clamped, then reads the volume back; a refusal goes to `report`.
    boost::asio::awaitable<void> applyVolume(std::int64_t level, Television television, CommandContext context);
    /// Sets or clears the Now Playing TV's sleep timer at once; a changed timer counts as a use of the feature.
    std::string setSleepTimerAction(std::optional<SleepTimer> timer);

    // ---- Phone handlers ----

    /// A still of the phone's video `videoID` at `seconds` (at most 7 days), 480 wide; nothing for an unknown id.
    static boost::asio::awaitable<std::optional<std::string>> remoteFrame(PhoneRemote& remote, VideoFrames& frames,
                                                                          std::string videoID, std::int64_t seconds);
    /// Reads the volume of each reachable TV that has volume control and is not unavailable, one after the other;
    /// a failed reading keeps the entry it had.
    boost::asio::awaitable<void> readVolumes();
    /// This computer's address for a pairing invitation: "serverAddress" while it is one of its own, else its
    /// default address.
    std::optional<std::string> remoteHost() const;

    // ---- Pause, resume and stop ----

    /// Pause, resume or stop through one road: a photo slideshow pauses itself instead of the TV, a dead stream is
    /// replayed on resume, stop ends the TV's sleep timer and a running photo export. Failures go to `report`.
    boost::asio::awaitable<void> control(TelevisionControl command, Television television, CommandContext context = {});
    /// Whether the stream the TV plays from this computer (or another server of this computer) is gone.
    boost::asio::awaitable<bool> probeStream(Television television);
    bool isShowingPhotoQueue(const Television& television) const;
    bool isPlayingPhotoQueueVideo(const Television& television) const;

    // ---- Seek, skip and tracks ----

    /// Moves the TV to `seconds` (callers clamp) through the running server when the TV plays one of its videos, else
    /// straight on the TV, then samples it. Shows the target in `seekTargets` meanwhile; nothing while busy.
    boost::asio::awaitable<void> seek(Television television, std::int64_t seconds, CommandContext context = {});
    /// Moves the TV's pending target by `seconds` (clamped to the video) and seeks once no other skip came for 0.4 s.
    /// Nothing without a sampled duration. Returns after the burst's seek, or at once when a later skip took over.
    boost::asio::awaitable<void> skip(Television television, std::int64_t seconds, CommandContext context = {});
    /// The TV's position at `at`, estimated from its last sample; 0 when nothing is known.
    std::int64_t position(const std::string& deviceURL, WallTime at) const;
    /// Drops the pending target `seconds` of a seek that ended, unless a newer target or skip burst holds it.
    void clearPendingSeek(const std::string& deviceURL, std::int64_t seconds);
    /// Saves a track choice for the file or its folder and restarts the file when the TV plays it, as a start
    /// command. Nothing without a running server.
    boost::asio::awaitable<void> switchTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file,
                                              Television television, CommandContext context = {});

    // ---- Volume and sleep timers ----

    /// Reads the TV's volume into `volumeByDevice`; a failed reading leaves the entry as it was.
    boost::asio::awaitable<void> refreshVolume(Television television);
    /// Steps the TV's volume by `step` (clamped to 0…100, mute kept), shown at once, then reads it back. Nothing for
    /// a TV whose volume cannot be read. Takes no busy guard.
    boost::asio::awaitable<void> changeVolume(std::int64_t step, Television television, CommandContext context = {});
    /// Fires the TV's timed sleep timer once its moment has come: the timer goes, a playing TV is stopped (after a
    /// busy command, for as long as the TV still plays) and the status says so once the stop succeeded.
    boost::asio::awaitable<void> checkSleepTimer(std::string deviceURL);
    /// The "sleepTimers" loop: waits for the earliest timed sleep timer and fires it.
    boost::asio::awaitable<void> runSleepTimers();

    // ---- Loops and watchers ----

    /// Starts the named loops and the change watchers, once: a second call does nothing.
    void startLoops();
    /// Runs `operation` under `name` on the main executor, cancelling the task that had the name; nothing once
    /// stopped.
    void startLoop(const std::string& name, boost::asio::awaitable<void> operation);
    /// The "discovery" loop: the address check, the purge of old picks, the remembered TVs, the first search, then a
    /// rescan every 30 s while a TV is missing.
    boost::asio::awaitable<void> runDiscovery();
    /// The "library" loop: loads the library, then again whenever the stored folder list changes.
    boost::asio::awaitable<void> followLibraryFolders();
    /// The loop's load of the library: `reloadLibrary`.
    boost::asio::awaitable<void> reportLibrarySize();
    /// The "slideshow" loop for one configuration.
    boost::asio::awaitable<void> runSlideshow(SlideshowConfiguration configuration);
    /// The "finishedVideos" loop: follows the running server's finished videos until it stops.
    boost::asio::awaitable<void> followFinishedVideos();
    /// The TV's model and its protocol, "Unknown model (UPnP)" at the least.
    static std::string modelDescription(const Television& television);

    // ---- Search and the computer's address ----

    /// Stores this computer's current address as "serverAddress" when the stored one is no longer one of its own.
    void refreshServerAddress();
    /// A first search (`rescan` false) or a rescan of missing TVs; at most one runs at a time. Never throws.
    boost::asio::awaitable<void> scanTelevisions(bool rescan);
    void finishScan(bool rescan);
    /// Lists the remembered TVs as unavailable until a search finds them; nothing when TVs are listed.
    void showRememberedTelevisions();
    /// Carries a TV's queue, offer, sleep timer and last file over to its new device URL; its volume and sample go.
    void followMovedTelevisions(const std::vector<Television>& before, const std::vector<Television>& after);
    /// Removes the TV from the list and the remembered TVs; its tables stay.
    void forget(const Television& television);

    // ---- Finished videos ----

    boost::asio::awaitable<void> watchFinishedVideos(std::shared_ptr<RunningMediaServer> server);
    /// What follows a finished video: the slideshow, an end-of-video sleep timer, Up Next or the next episode.
    boost::asio::awaitable<void> handleFinishedVideo(FinishedVideo finished);
    /// Plays `next` on the TV; false when there is none.
    boost::asio::awaitable<bool> playNext(std::optional<NextVideo> next, Television television,
                                          CommandContext context = {});

    // ---- Slideshow ----

    /// Runs the slideshow of the TV's photo queue for `configuration`; a queue of fewer than two items ends it.
    boost::asio::awaitable<void> startSlideshow(Television television, SlideshowConfiguration configuration);
    boost::asio::awaitable<void> playSlideshow(Television television, SlideshowConfiguration configuration);
    /// Shows item `index` once the model is free; throws `operation_aborted` once the configuration or the queue
    /// (of `count` items) changed.
    boost::asio::awaitable<bool> showSlide(std::int64_t index, Television television,
                                           SlideshowConfiguration configuration, std::size_t count);
    boost::asio::awaitable<bool> slideshowStillShowing(Television television, SlideshowConfiguration configuration);
    /// Waits while the slideshow's video plays: true when it played to its end, false when the TV turned away.
    boost::asio::awaitable<bool> waitForSlideshowVideo(Television television, SlideshowConfiguration configuration);

    // ---- Picked photos and videos ----

    /// Picked images and videos for a TV: images alone become a photo queue; videos are copied first (with
    /// progress), and play one after the other, or join the photos in the queue.
    boost::asio::awaitable<void> importPicks(std::vector<std::filesystem::path> picked, Television television,
                                             CommandContext context = {});
    /// Copies picked video `number` of `count` into the picks' cache folder, showing the progress; nothing when the
    /// copy failed or was cancelled.
    boost::asio::awaitable<std::optional<std::filesystem::path>> copyPickedVideo(std::filesystem::path video,
                                                                                 std::size_t number, std::size_t count);

    // ---- Tiles ----

    /// "Start over": plays the file on the TV from its beginning, its saved position dropped, as a counted start
    /// command.
    boost::asio::awaitable<RunResult> startOver(std::filesystem::path file, Television television,
                                                CommandContext context = {});
    /// Files dropped on a TV's tile as a "text/uri-list": refused (false) while busy, for an empty drop and on a TV
    /// whose sample says unavailable; otherwise counted and opened by `openDroppedFiles` in a task of the model's own.
    bool dropFiles(std::string_view uriList, Television television, CommandContext context = {});
    /// The files of the dropped items in drop order, played or shown by `enqueueVideos`; "Could not read the dropped
    /// file." when no item names a local file.
    boost::asio::awaitable<void> openDroppedFiles(std::vector<std::string> items, Television television,
                                                  CommandContext context = {});
    /// "Add to Queue…": appends what `queueEntries` takes of the chosen files (read on the pool) to the TV's queue.
    boost::asio::awaitable<void> addToQueue(std::vector<std::filesystem::path> chosen, std::string deviceURL,
                                            CommandContext context = {});

    // ---- Phone remote: state, library, commands and listening ----
    // What paired phones read and do, on the model's executor; phones name TVs by `Television::key()` and videos,
    // folders, streams and uploads by the phone remote's ids. Every text for phones is valid UTF-8.

    /// Every listed TV as phones see it, in list order, with the phone remote's library revision. Synchronous: the
    /// only file-system work is resolving the links of the playing and queued files.
    remote::RemoteState remoteState() const;
    remote::RemoteTelevision remoteTelevision(const Television& television) const;
    /// The library's groups with each file's watch progress, for one answer (phones, intents): the loaded groups, else
    /// the folder setting's scanned for this answer alone. Never throws but for cancellation.
    struct LibrarySnapshot {
        std::vector<LibraryGroup> groups;
        WatchProgressMap progress;
    };
    boost::asio::awaitable<LibrarySnapshot> librarySnapshot();
    /// The library for phones: the loaded groups (else the folder setting's, scanned for this answer alone), their
    /// progress, what to continue and the remembered streams; the revision read last. Never throws.
    boost::asio::awaitable<remote::RemoteLibrary> remoteLibrary();
    /// What a TV plays when it is a file of the published library: the file, the TV and the running server. Throws
    /// `RemoteError` `unknownTelevision` or `notPlayingLibraryVideo`.
    struct PlayingLibraryVideo {
        std::filesystem::path file;
        Television television;
        std::shared_ptr<RunningMediaServer> server;
    };
    PlayingLibraryVideo playingLibraryVideo(const std::string& televisionID) const;
    /// The audio and subtitle tracks of the library video a TV plays, with the choice in force. Throws as above.
    remote::RemoteTracks remoteTracks(const std::string& televisionID) const;

    /// One phone command on one TV: unknown TVs and (but for queue and sleep-timer edits) unavailable ones are
    /// refused, a busy model is waited for up to 5 s, then the command runs with the origin `phone`. Throws
    /// `RemoteError`; a sentence the model reported meanwhile comes back as `failed`.
    boost::asio::awaitable<remote::RemoteCommandResult> runRemoteCommand(remote::RemoteCommand command,
                                                                         std::string televisionID);
    /// The work of one command under `context`; throws the phone's own `RemoteError`s.
    boost::asio::awaitable<void> performRemoteCommand(remote::RemoteCommand command, Television television,
                                                      CommandContext context);
    /// Sets the TV's mute, then reads its volume back; a refusal goes to `report`.
    boost::asio::awaitable<void> applyMuted(bool muted, Television television, CommandContext context);
    /// Plays a remembered stream or a library video by its phone id; `fromStart` forgets its saved position first.
    boost::asio::awaitable<void> playRemoteVideo(std::string videoID, bool fromStart, Television television,
                                                 CommandContext context);
    /// Plays the file before the played one in its library group; `RemoteError` `noPreviousVideo` when there is none.
    boost::asio::awaitable<void> playPreviousRemoteVideo(Television television, CommandContext context);
    /// `value` clamped into `from`…`to` and cut to whole seconds; `RemoteError` `unsupportedVersion` when not finite.
    static std::int64_t clampedSeconds(double value, std::int64_t from, std::int64_t to);
    /// The published file of a "v-" id that still exists; `RemoteError` `unknownVideo` otherwise.
    std::filesystem::path libraryFile(const std::string& videoID) const;
    /// What to play again when the TV lost its video to a restart (a library file or a remembered link, as stored
    /// text); none when it did not lose it. `RemoteError` `videoLostOnRestart` when it cannot be found again.
    boost::asio::awaitable<std::optional<std::string>> lostVideo(Television television);
    /// Stores the phone's track choice for the library video the TV plays and restarts it there.
    boost::asio::awaitable<void> chooseTracks(std::optional<std::int64_t> audio, remote::RemoteSubtitleChoice subtitles,
                                              remote::RemoteTrackScope scope, std::string televisionID,
                                              CommandContext context);
    /// Shows uploads ("m-" ids): photos (with any videos) as a photo queue, a slideshow for more than one; videos
    /// alone play one after the other.
    boost::asio::awaitable<void> showMedia(std::vector<std::string> mediaIDs, Television television,
                                           CommandContext context);
    /// Marks a library video or a remembered stream watched or unwatched (which forgets its position).
    boost::asio::awaitable<remote::RemoteCommandResult> markWatched(std::string videoID, bool watched);

    /// The running server and the TV a listening request is for. Throws `RemoteError` `unknownTelevision`,
    /// `televisionUnavailable` or `nothingToListenTo`.
    std::pair<std::shared_ptr<RunningMediaServer>, Television> listeningTarget(const std::string& televisionID) const;
    /// A phone's position request, which keeps `listener` a listener of the TV for another 10 s; the checks of
    /// `listeningTarget` first.
    boost::asio::awaitable<remote::RemoteListeningPosition> remoteListeningPosition(std::string televisionID,
                                                                                    std::string listener);
    /// What the TV plays as far as its sound goes; `RemoteError` `liveStreamSound` for a live relay and
    /// `nothingToListenTo` for nothing of this computer's, after the checks of `listeningTarget`.
    boost::asio::awaitable<ListeningSound> remoteListeningSound(std::string televisionID);
    /// `listener` stops listening to the TV; nothing, and no error, without a server or for an unknown TV.
    boost::asio::awaitable<void> stopRemoteListening(std::string televisionID, std::string listener);

    // ---- Library list ----

    /// The watch progress of each of `videos` that has a valid record, links included, read on the pool. Resumes on
    /// the main executor; never throws but for cancellation.
    boost::asio::awaitable<std::map<VideoURL, WatchProgress>> libraryProgress(std::vector<VideoURL> videos);
    /// Marks (true) or clears (false) the watched mark of each video on the pool, one after the other, dropping a
    /// failed one, then bumps `libraryRevision`: the lists show the marks once they have reloaded their progress.
    boost::asio::awaitable<void> setWatched(bool watched, std::vector<VideoURL> videos);
    /// `setWatched` in a task of the model's own, which goes on when the list that asked is gone.
    void applyWatched(bool watched, std::vector<VideoURL> videos);
    /// `renameStream` in a task of the model's own.
    void startRenameStream(std::string link, std::string newLink, std::string title);
    /// Plays a library file or a stream link on the TV in a task of the model's own; the status and error lines tell
    /// how it went.
    void startPlaying(VideoURL video, Television television, CommandContext context = {});
    /// Appends files to the TV's Up Next queue as one change, duplicates kept, and counts the feature.
    void appendToQueue(const std::vector<std::filesystem::path>& files, const std::string& deviceURL,
                       const CommandContext& context = {});
    /// Counts a use of a feature for the usage statistics (once per run).
    void countFeature(ModelFeature feature, const CommandContext& context = {});

    // ---- Listening on this computer ----

    /// Seconds between two looks at a TV by a session of this computer.
    static constexpr Clock::Duration listeningInterval = std::chrono::milliseconds(250);
    /// The stored sound delay of a TV: "listeningDelay." and its identity key.
    static std::string listeningDelayKey(const Television& television);
    /// Whether this computer can play the TV's sound now: the TV plays, pauses or loads (by its last sample) a video
    /// or recorded stream of the running server.
    bool canListenOnMac(const Television& television) const;
    /// Ends the TV's session on this computer when it has one (the record goes first); else, with a running server,
    /// starts one with the TV's stored delay and follows its status. Never throws: a sound output that cannot start
    /// is reported.
    boost::asio::awaitable<void> startListeningOnMac(Television television, CommandContext context = {});
    /// Moves the delay of the TV's session by `step` seconds, rounded to hundredths and kept within ±2 s, and stores it
    /// for the TV. Nothing without a session.
    boost::asio::awaitable<void> setListeningDelay(double step, Television television, CommandContext context = {});
    /// Ends every session on this computer: the records go in one change, then the sessions are stopped together.
    boost::asio::awaitable<void> stopAllListening();
    /// Mirrors the session's status into the TV's record until the record goes or holds another session.
    boost::asio::awaitable<void> followListening(std::shared_ptr<remote::ListeningSession> session,
                                                 Television television);

    // ---- The tile's sound and sleep-timer controls (TelevisionsModelTileSound.cpp) ----

    /// The TV volume slider while it is dragged: its whole level is shown in `volumeByDevice` at once, with the mute
    /// shown before; nothing is sent.
    void dragTelevisionVolume(double value, const Television& television);
    /// The slider let go: the shown level is sent to the TV (a failure reported), then the volume read again. Nothing
    /// without a shown level.
    boost::asio::awaitable<void> releaseTelevisionVolume(Television television, CommandContext context = {});
    /// The mute button: unmutes a TV shown muted, mutes any other (also one whose volume is unknown), then reads the
    /// volume again.
    boost::asio::awaitable<void> toggleTelevisionMute(Television television, CommandContext context = {});
    /// An item of the sleep-timer menu: sets the TV's timer in place of any earlier one (counted as a use), or turns it
    /// off.
    void chooseSleepTimer(const sleepTimerControl::Item& item, const Television& television,
                          CommandContext context = {});

    // ---- Library folders, sharing and the library's TV (TelevisionsModelLibraryActions.cpp) ----

    /// Scans the stored folders on the pool and publishes the groups, unless a scan started later did so first; the
    /// first published scan of the run reports the library's size. Never throws but for cancellation.
    boost::asio::awaitable<void> reloadLibrary();
    /// `reloadLibrary` in a task of the model's own.
    void startReloadLibrary();
    /// Stops the running server (emptying the photo queues) and, when `on`, starts one that shares the stored folders.
    /// Nothing at all while busy. A failure is reported; no server runs then.
    boost::asio::awaitable<void> setLibrarySharing(bool on, CommandContext context = {});
    /// `setLibrarySharing` in a task of the model's own.
    void startLibrarySharing(bool on, CommandContext context = {});
    /// Stores the folders that neither lie in a stored (or earlier given) folder nor hold one, and counts the feature
    /// when the list grew. Returns the last path components of the refused ones, in the given order. Throws
    /// `UserError` when the list cannot be stored: nothing changed then.
    std::vector<std::string> addLibraryFolders(const std::vector<std::filesystem::path>& folders,
                                               const CommandContext& context = {});
    /// Stores the list without the folder (exact path equality), rewriting it also when nothing matched. False, with
    /// the sentence reported, when the list cannot be stored.
    bool removeLibraryFolder(const std::filesystem::path& folder, const CommandContext& context = {});
    /// The chosen TV while it is reachable, else the Now Playing TV while reachable, else the first reachable one.
    std::optional<Television> libraryTelevision() const;
    /// Whether a TV plays, pauses or loads something of the running server.
    bool isStreamingToTelevision() const;

private:
    using ServerOperation = std::function<boost::asio::awaitable<PlaybackResult>(RunningMediaServer&)>;
    /// Runs a start operation on the server on demand, its TV requests on the engine executor. (Operations are
    /// named before they are awaited: GCC 12 mishandles temporaries inside a co_await expression.)
    boost::asio::awaitable<PlaybackResult> onDemand(const ServerOperation& operation);
    /// Starts a task of the model's own on the main executor; it is cancelled when the model goes, and must check
    /// `alive` after every wait before it touches the model.
    void spawn(boost::asio::awaitable<void> task);
    void clearStatusLater(std::string text);
    void dropBusy(const CommandContext& context);
    boost::asio::awaitable<void> waitWhileBusy(int checks, Clock::Duration pause);
    void recordStream(const std::string& link, std::optional<std::string> title);
    /// The address a video URL of this computer's media server carries: the fixed one, else "serverAddress".
    std::string servingAddress() const;
    /// This computer's current address, the first of `preferring` that still is one.
    std::optional<std::string> currentAddress(const std::vector<std::string>& preferring) const;
    /// Fails with the busy sentence when the model is still busy after 20 looks 0.25 s apart.
    boost::asio::awaitable<void> waitUntilFree();
    /// `updateNowPlaying` and `updateMenuBarVolume` for a snapshot already taken.
    void showNowPlaying(std::optional<NowPlaying::Item> item);
    void showMenuBarVolume(const std::optional<NowPlaying::Item>& item);
    /// The task of one key or tray action, started on the model's executor.
    ModelTask startFrontEndTask(boost::asio::awaitable<void> task);

    Services services_;
    bool loopsStarted_ = false;
    bool stopped_ = false;
    bool librarySizeReported_ = false;
    /// Library scans started; only the newest publishes its groups.
    std::uint64_t libraryScans_ = 0;
    /// The change watchers; each is also held by its own pending re-check.
    std::vector<std::shared_ptr<void>> watchers_;
    MediaServerLauncher launcher_;
    ServerOnDemand<RunningMediaServer> serverOnDemand_;
    NamedTasks background_;
    /// The queue last read from or written to each restored TV's stored session, by identity key: a save hands the
    /// store only the queues that changed since (the store's own comparison reads the whole file for each TV).
    std::map<std::string, UpNextQueues::Files> storedQueues_;
    std::uint64_t backgroundCount_ = 0;
    /// The key and tray tasks that may still run; cancelled when the model goes.
    std::vector<ModelTask> frontEndTasks_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vistagon
