/*
 * Builds the application's long-lived objects in dependency order, hands them to the television
 * model and takes down those tied to an executor in a fixed order. The constructor makes the
 * stores first, then the engine thread, then the phone remote and the closed-lid parts that run on
 * it. A model is made from `modelServices` and `Storage::live`; `installFrontEnds` then connects
 * handlers to it. What the model reports flows back through `Outlets` into the one `AppStatus`.
 */
#include "Vistagon/Core/AppCore.h"

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/DnsSd/AvahiServiceAdvertiser.h"
#include "Platform/LoopThread.h"
#include "Platform/Paths.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelOutlets.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Television/TelevisionSessions.h"

namespace vistagon {

// An empty derived type, so the header can declare the engine without including LoopThread.h.
struct AppCore::Engine : LoopThread {};

// Writes straight to the status with no hop to another executor, so the caller's thread is the one
// that touches it. The status is held by reference; `status_` is declared before `outlets_` in the
// core and so outlives it.
class AppCore::Outlets final : public ModelOutlets {
public:
    explicit Outlets(AppStatus& status) : status_(status) {}

    void serverRunning(bool running) override { status_.serverRunning.set(running); }
    void busy(bool busy) override { status_.busy.set(busy); }
    void televisionModels(std::vector<std::string> descriptions) override {
        status_.televisionModels = std::move(descriptions);
    }
    void lastError(std::string sentence) override { status_.lastError = std::move(sentence); }
    void refreshTelevisions(std::function<void()> refresh) override { status_.refreshTelevisions = std::move(refresh); }
    // The library statistic has no reader in the core yet.
    void librarySize(std::size_t) override {}
    void beforeQuitting(std::function<asio::awaitable<void>()> hook) override {
        status_.beforeQuitting = std::move(hook);
    }

private:
    AppStatus& status_;
};

// Null `reports` falls back to the member `silent_`. The fallback for `defaults` gets an empty
// deleter because the standard settings are not the core's to delete.
AppCore::AppCore(Configuration configuration)
    : main_(std::move(configuration.main)),
      clock_(configuration.clock != nullptr ? configuration.clock : &SystemClock::shared()),
      reports_(configuration.reports != nullptr ? configuration.reports : &silent_),
      defaults_(std::move(configuration.defaults)) {
    // The composition root is the one place that may take the process's standard settings.
    if (!defaults_)
        defaults_ = std::shared_ptr<Defaults>(&Defaults::standard(), [](Defaults*) {});
    // With the folder "/tmp/t", the history goes to "/tmp/t/PlaybackHistory" and the sessions to
    // "/tmp/t/TelevisionSessions.json".
    const auto folder = configuration.dataFolder.empty() ? Paths::applicationSupportFolder() : configuration.dataFolder;
    history_ = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", *clock_);
    sessions_ = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
    streams_ = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
    choices_ = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
    outlets_ = std::make_unique<Outlets>(status_);
    engine_ = std::make_unique<Engine>();
    // The engine has to exist by now, since its executor is handed over here.
    PhoneRemote::Services remote{main_, engine_->executor(), defaults_, clock_, reports_, {}};
    remote.server.port = configuration.remotePort;
    remote.server.address = configuration.remoteAddress;
    remote.server.advertiser =
        configuration.remoteAdvertiser ? configuration.remoteAdvertiser : std::make_shared<AvahiServiceAdvertiser>();
    phoneRemote_ = std::make_shared<PhoneRemote>(std::move(remote));
    frames_ = std::make_unique<VideoFrames>(*clock_, *choices_);
    pool_ = std::make_unique<ThreadPool>(configuration.poolThreads);
    // Comes last because it reads the engine's executor and `defaults_`, both set above.
    makeClosedLid(std::move(configuration.closedLid));
}

AppCore::~AppCore() {
    closedLid_.reset();  // it reaches the engine's loop
    // The pool's awaiters resume on the engine and the main executor: it goes first.
    pool_->shutdown();
    pool_.reset();
    // Its server's sockets belong to the engine.
    phoneRemote_.reset();
    // Drops the engine after its users. A holder of `sharedPhoneRemote()` must let go before this,
    // as the reset above gives up only the core's share. The remaining members follow in reverse
    // order of declaration, `frames_` before `choices_`.
    engine_.reset();
}

asio::any_io_executor AppCore::engineExecutor() const { return engine_->executor(); }

// The first five services go in by position and must match the struct's order. The pointers do not
// own anything, so the model must stop using them before the core is destroyed.
TelevisionsModel::Services AppCore::modelServices() {
    TelevisionsModel::Services services{main_, engineExecutor(), pool_.get(), clock_, reports_};
    services.menuBar = &menuBar_;
    services.outlets = outlets_.get();
    services.phoneRemote = phoneRemote_.get();
    return services;
}

void AppCore::installFrontEnds(TelevisionsModel& model) {
    installNowPlaying(model);
    installMenuBar(model);
    installIntents(model);
    installPhoneRemote(model);
}

// Two sets: Now Playing's and the tray's handlers are separate values that act alike.
void AppCore::installNowPlaying(TelevisionsModel& model) { model.nowPlaying.handlers = model.nowPlayingHandlers(); }

// Needs no tray argument: a model made from `modelServices` already has the address of `menuBar_`.
void AppCore::installMenuBar(TelevisionsModel& model) { model.installNowPlayingHandlers(); }

void AppCore::installIntents(TelevisionsModel& model) { model.installIntentActions(intentActions_); }

void AppCore::installPhoneRemote(TelevisionsModel& model) { model.installRemoteHandlers(*frames_); }

// Passes on the core's own shared pointers, so the model works on the same store objects as the
// core instead of opening the files a second time.
TelevisionsModel::Storage TelevisionsModel::Storage::live(AppCore& core) {
    Storage storage;
    storage.history = core.history();
    storage.sessions = core.sessions();
    storage.streams = core.streams();
    storage.choices = core.choices();
    storage.preferences = core.defaults();
    return storage;
}

}  // namespace vistagon
