#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Intents/AppStatus.h"
#include "Vistagon/Core/Intents/IntentActions.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/TelevisionsModel.h"

namespace vistagon {

class ClosedLid;
class Clock;
class Defaults;
class ExplanationPrompt;
class PhoneRemote;
class PlaybackResumeStore;
class RecentStreams;
class ServiceAdvertiser;
class TelevisionSessions;
class ThreadPool;
class TrackChoices;
class VideoFrames;

/// The application's composition root below its front ends: the shared stores, the standard settings, the engine's
/// io_context on a thread of its own and the pool for blocking work, made once here and handed down. Nothing below
/// it reads a process-wide store.
class AppCore {
public:
    struct Configuration {
        /// The main executor (the GUI thread's in the application, a loop of its own headless).
        boost::asio::any_io_executor main;
        /// The standard settings; null: `Defaults::standard()`.
        std::shared_ptr<Defaults> defaults;
        /// The folder of the stores; empty: "<data home>/Vistagon".
        std::filesystem::path dataFolder;
        /// Times every wait; null: the system clocks. Outlives the core.
        Clock* clock = nullptr;
        /// The crash-report and usage-statistics services; null: none. Outlives the core.
        ModelReports* reports = nullptr;
        /// Workers for blocking work (folder walks, probes, file reads).
        std::size_t poolThreads = 4;
        /// The phone remote's port; 0 takes a free one (tests).
        std::uint16_t remotePort = 8210;
        /// Where the phone remote listens: every IPv4 interface (tests: loopback).
        std::string remoteAddress = "0.0.0.0";
        /// Announces the phone remote; null: through the system's Avahi daemon.
        std::shared_ptr<ServiceAdvertiser> remoteAdvertiser;

        /// The closed-lid controller's ties to the front end (AppCoreClosedLid.cpp).
        struct ClosedLidFrontEnd {
            /// The application's UI-test mode: the controller is made but `startClosedLid` does not start it.
            bool uiTesting = false;
            /// Where the switch's usage signal goes; none: dropped.
            std::function<void(std::string name, std::map<std::string, std::string> parameters)> sendSignal;
            /// The box of the explanation after a lid-closed sleep; outlives the core. Null: none.
            ExplanationPrompt* prompt = nullptr;
            /// Shows how to install the power helper by hand.
            std::function<void()> showLoginItems;
        } closedLid;
    };

    /// Makes the stores (read now) and starts the engine's thread and the pool.
    explicit AppCore(Configuration configuration);
    /// Shuts the pool down, then ends the engine's loop and waits for its thread. Work still on the engine is
    /// dropped: stop the media servers and the phone remote first.
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    const boost::asio::any_io_executor& mainExecutor() const { return main_; }
    boost::asio::any_io_executor engineExecutor() const;
    ThreadPool& pool() { return *pool_; }
    Clock& clock() { return *clock_; }
    ModelReports& reports() { return *reports_; }

    const std::shared_ptr<Defaults>& defaults() const { return defaults_; }
    const std::shared_ptr<PlaybackResumeStore>& history() const { return history_; }
    const std::shared_ptr<TelevisionSessions>& sessions() const { return sessions_; }
    const std::shared_ptr<RecentStreams>& streams() const { return streams_; }
    const std::shared_ptr<TrackChoices>& choices() const { return choices_; }

    /// The application's status, the tray's model, the intents' actions, the phone remote and the still frames of
    /// videos, one each.
    AppStatus& status() { return status_; }
    MenuBarModel& menuBar() { return menuBar_; }
    IntentActions& intentActions() { return intentActions_; }
    PhoneRemote& phoneRemote() { return *phoneRemote_; }
    const std::shared_ptr<PhoneRemote>& sharedPhoneRemote() const { return phoneRemote_; }
    VideoFrames& frames() { return *frames_; }

    /// The executors, pool, clock, reports, tray and phone remote a television model runs on, and the outlets its
    /// watchers write: the application's status.
    TelevisionsModel::Services modelServices();
    /// Gives the front ends without a TV tile their ways into `model`, once, right after it was made: Now Playing's
    /// and the tray's handlers (two sets), the intents' actions and the phone's handlers; an enabled phone remote that
    /// is off is asked to start. `model` must live as long as the core.
    void installFrontEnds(TelevisionsModel& model);
    /// The steps of `installFrontEnds` one by one, for a start that takes them in its own order.
    void installNowPlaying(TelevisionsModel& model);
    void installMenuBar(TelevisionsModel& model);
    void installIntents(TelevisionsModel& model);
    void installPhoneRemote(TelevisionsModel& model);

    /// Made with the core; running once `startClosedLid` was called, never in the UI-test mode.
    ClosedLid& closedLid();
    /// Starts the closed-lid controller, at the end of the application's start (a tool or test that makes a core
    /// does not touch the power helper unasked).
    void startClosedLid();

private:
    struct Engine;
    class Outlets;

    boost::asio::any_io_executor main_;
    Clock* clock_;
    SilentModelReports silent_;
    ModelReports* reports_;
    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<PlaybackResumeStore> history_;
    std::shared_ptr<TelevisionSessions> sessions_;
    std::shared_ptr<RecentStreams> streams_;
    std::shared_ptr<TrackChoices> choices_;
    AppStatus status_;
    MenuBarModel menuBar_;
    IntentActions intentActions_;
    std::unique_ptr<Outlets> outlets_;
    std::unique_ptr<Engine> engine_;
    /// Shared: the remote server holds it weakly as its backend.
    std::shared_ptr<PhoneRemote> phoneRemote_;
    std::unique_ptr<VideoFrames> frames_;
    std::unique_ptr<ThreadPool> pool_;
    struct ClosedLidParts;
    std::shared_ptr<ClosedLidParts> closedLid_;  // shared: its type is complete in AppCoreClosedLid.cpp only
    void makeClosedLid(Configuration::ClosedLidFrontEnd frontEnd);
};

}  // namespace vistagon
