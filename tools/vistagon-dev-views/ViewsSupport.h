#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"

class QQuickWindow;

// What the subcommands of vistagon-dev-views share: the display, the model they show, and the end of a run.
namespace vistagon::dev::views {

/// Makes the process's application object on the display at hand, with the application's look; false, after one
/// sentence on `stderr`, when no display can be reached.
bool openDisplay(const std::string& subcommand);

/// Ends the process without destructors, as the application does: the engine, the pool and the model's work may
/// still be under way.
[[noreturn]] void end(int status);

/// With `screenshot`: waits until `window` has drawn and `ready` holds (at most a minute), saves a grab of it there
/// and ends with 0 (1, with a sentence, when it could not). Without: runs until the last window closes.
[[noreturn]] void showUntilDone(
    QQuickWindow* window, const std::optional<std::filesystem::path>& screenshot,
    std::function<bool()> ready = [] { return true; });

/// Waits for a grab of `window` once it has drawn, and saves it as a PNG; false with a sentence on `stderr` when the
/// window did not draw within `seconds` or the file could not be written.
bool saveGrab(QQuickWindow& window, const std::filesystem::path& file, int seconds = 60);

/// A TV at a loopback address nobody answers on, for views that need one to show.
Television madeUpTelevision(const std::string& name);

/// Runs Qt's events until `condition` holds or `seconds` pass; whether it held.
bool processUntil(const std::function<bool()>& condition, int seconds);

/// The application's core and a television model over it, on Qt's thread, with the stores and settings of
/// `vistagon-dev model` and its media server at `address`:`port`.
class HeadlessShell {
public:
    /// `configure`, when given, adds to the core's configuration before the core is made.
    HeadlessShell(const std::string& address, int port,
                  const std::function<void(AppCore::Configuration&)>& configure = {});
    /// The same over stores and settings of its own in `folder`, searching no TVs: for made-up situations.
    explicit HeadlessShell(const std::filesystem::path& folder);

    boost::asio::any_io_executor executor() const { return executor_; }
    AppCore& core() { return core_; }
    TelevisionsModel& model() { return *model_; }

    /// Reads the library of `folders` into the model, in the background.
    void loadLibrary(std::vector<std::filesystem::path> folders);
    /// Whether the library was read (or failed to be).
    bool libraryLoaded() const { return *libraryLoaded_; }

private:
    QtMainContext context_;
    boost::asio::any_io_executor executor_;
    AppCore core_;
    std::unique_ptr<TelevisionsModel> model_;
    std::shared_ptr<bool> libraryLoaded_ = std::make_shared<bool>(false);
};

/// "--name VALUE" and lone flags from `arguments` into `named` (the names with a value) and `flags`; the rest are
/// positional. False for an unknown option or a missing value.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    std::set<std::string> flags;

    /// The value of a named option; none when it was not given.
    std::optional<std::string> value(const std::string& name) const;
};
std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments,
                                        const std::set<std::string>& withValue, const std::set<std::string>& flags);

}  // namespace vistagon::dev::views
