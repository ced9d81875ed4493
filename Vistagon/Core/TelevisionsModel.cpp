// The model's state and storage: creation, the server settings, the launch of a media server and the tasks the
// model starts itself.
#include "Vistagon/Core/TelevisionsModel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/NextVideo.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

constexpr std::string_view televisionPrefix = "[TV]";

// Takes the pointer by value so that the coroutine itself keeps the server alive until its stop
// has finished, even when it runs detached.
asio::awaitable<void> stopServer(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

}  // namespace

std::string tileName(const Television& television) {
    const std::string& name = television.displayName();
    std::string_view shown = name;
    // Tested before trimming, so the prefix counts only at the very start: "[TV] Kitchen" becomes
    // "Kitchen", while a name with a blank before "[TV]" keeps it.
    if (shown.starts_with(televisionPrefix))
        shown.remove_prefix(televisionPrefix.size());
    shown = text::trimmedWhitespace(shown);
    return shown.empty() ? name : std::string(shown);
}

std::string TelevisionsModel::busySentence() { return localized("Vistagon is busy with another command. Try again."); }

// Members are initialized in the order the class declares them. `loops` reads the `services`
// parameter before it is moved from; `launcher_`, `serverOnDemand_` and `background_` come after
// the move and must read `services_` and `this->storage`. The on-demand launch passes no folders,
// so that server is not announced.
TelevisionsModel::TelevisionsModel(Storage storage, Services services)
    : storage(std::move(storage)), loops(services.main), services_(std::move(services)),
      launcher_({services_.engine, services_.pool, services_.clock, this->storage.history, this->storage.choices.get(),
                 this->storage.preferences.get(), this->storage.monitorInterval}),
      serverOnDemand_({
          .running = [this] { return running.get(); },
          .launch = [this] { return launchMediaServer({}); },
          .keep = [this](std::shared_ptr<RunningMediaServer> server) { running.set(std::move(server)); },
          .discard = [engine = services_.engine](std::shared_ptr<RunningMediaServer> server) -> asio::awaitable<void> {
              // A cancelled command waits for nothing more; its server stops on its own then.
              const auto state = co_await asio::this_coro::cancellation_state;
              // Waiting in a coroutine that is already cancelled would be aborted, so the stop is
              // then started on its own on the engine executor instead of being awaited here.
              if (state.cancelled() != asio::cancellation_type::none) {
                  asio::co_spawn(engine, stopServer(std::move(server)), asio::detached);
                  co_return;
              }
              co_await runOn(engine, stopServer(std::move(server)));
          },
      }),
      background_(services_.main) {}

TelevisionsModel::~TelevisionsModel() {
    for (const auto& task : frontEndTasks_)
        task.cancel();
}

Subscription TelevisionsModel::observeFields(std::function<void(std::string_view field)> callback) {
    return changes_.subscribe(std::move(callback));
}

std::string TelevisionsModel::preferredServerAddress() const {
    const auto address = storage.preferences->stringValue("serverAddress");
    return address ? std::string(text::trimmedWhitespaceAndNewlines(*address)) : std::string();
}

asio::awaitable<std::shared_ptr<RunningMediaServer>>
TelevisionsModel::launchMediaServer(std::vector<std::filesystem::path> folders) {
    // A fixed endpoint replaces address and port together; its address is not mixed with the
    // preference. `servingAddress` makes the same choice of address, so the two must change
    // together.
    const auto endpoint = storage.server.value_or(Storage::Endpoint{preferredServerAddress(), applicationPort});
    // A server for a single file, link or queue does not announce a library on the network.
    const bool announcing = !folders.empty();
    // `folders` is moved away here, which is why `announcing` is worked out beforehand.
    co_return co_await launcher_.launch(std::move(folders), endpoint.address, endpoint.port, announcing);
}

// Adds up the groups' sizes, so a file listed in two groups counts twice.
std::size_t TelevisionsModel::libraryVideoCount() const {
    std::size_t count = 0;
    for (const auto& group : libraryGroups.get())
        count += group.files().size();
    return count;
}

// Returns a copy, which stays usable when the list changes during a later wait. The match is on
// the exact URL, so a TV that moved to a new address is no longer found under its old one.
std::optional<Television> TelevisionsModel::television(const std::string& deviceURL) const {
    for (const auto& television : televisions.get())
        if (television.controlURL == deviceURL)
            return television;
    return std::nullopt;
}

bool TelevisionsModel::playsNextEpisode() const { return NextVideo::playNextEpisode(*storage.preferences); }

// `operation` is held by reference here and in `onEngine`, so the caller must keep it alive until
// this coroutine has ended.
asio::awaitable<PlaybackResult> TelevisionsModel::onDemand(const ServerOperation& operation) {
    // The TV requests of a server open sockets, which only the engine executor hosts.
    const auto onEngine = [this, &operation](RunningMediaServer& server) {
        return runOn(services_.engine, operation(server));
    };
    co_return co_await serverOnDemand_.perform(onEngine);
}

void TelevisionsModel::spawn(asio::awaitable<void> task) {
    // Once stopping has begun the task is dropped without being run.
    if (stopped_)
        return;
    // The counter gives each task its own name ("task 1", "task 2" and so on), so that a new one
    // does not take the name of one still running.
    background_.start("task " + std::to_string(++backgroundCount_), std::move(task));
}

ModelTask TelevisionsModel::startFrontEndTask(asio::awaitable<void> task) {
    // Ended tasks are cleared out at each start, which keeps the list from growing with every key
    // press.
    std::erase_if(frontEndTasks_, [](const ModelTask& running) { return running.finished(); });
    auto started = ModelTask::start(services_.main, std::move(task));
    // The list keeps its own handle, through which the destructor and `stop` can cancel the task
    // whatever the caller does with the returned one.
    frontEndTasks_.push_back(started);
    return started;
}

std::string TelevisionsModel::servingAddress() const {
    return storage.server ? storage.server->address : preferredServerAddress();
}

asio::awaitable<void> TelevisionsModel::stop() {
    // Set first: a task that ends now writes fields, and nothing it sets off may start anew.
    stopped_ = true;
    watchers_.clear();
    // The handles are copied because ending tasks may change these fields and lists while this
    // coroutine waits, which would invalidate a loop running over them directly.
    std::vector<ModelTask> held;
    for (const auto& [device, delay] : skipDelays.get())
        held.push_back(delay);
    if (const auto& picks = photosExport.get())
        held.push_back(*picks);
    held.insert(held.end(), frontEndTasks_.begin(), frontEndTasks_.end());
    for (const auto& task : held)
        task.cancel();
    // Both groups are cancelled before either is waited for, so that all the work winds down at
    // the same time and a loop waiting on a background task cannot hold up the stop.
    loops.cancelAll();
    background_.cancelAll();
    co_await loops.cancelAllAndWait();
    co_await background_.cancelAllAndWait();
    // The model may be destroyed only after these waits: a cancelled task still resumes once to
    // finish, and may touch the model's fields then.
    for (const auto& task : held)
        co_await task.wait();
}

}  // namespace vistagon
