/*
 * Stands in for the real services so that tests can watch and steer a session without a TV. The
 * tool coroutines meet in tool(), those with JSON arguments by way of toolWith(): it records the
 * call, throws if told to, waits if held, and then answers. Methods that return a plain value or
 * do background work call check() or record() directly and skip the later steps. The list of calls
 * is guarded by a mutex, but the public settings are not, so set them before the session starts.
 */
#pragma once

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/AsyncChannel.h"
#include "Vistagon/MCP/MCPError.h"
#include "Vistagon/MCP/MCPServices.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon::test {

/// Records every call the session makes, in order, as "name" or "name(detail)"; each tool answers
/// {"tool": name}. A call can be made to fail, or held until the test lets it go.
class RecordingMCPServices : public MCPServices {
public:
    /// Calls whose name is here throw `MCPError` with the value as sentence.
    std::map<std::string, std::string> failWithMCPError;
    /// Calls whose name is here throw a plain `std::runtime_error`.
    std::map<std::string, std::string> failWithOtherError;
    /// What a tool answers instead of {"tool": name}.
    std::map<std::string, Json> answers;
    /// A call whose name equals this waits until `release` is called.
    std::string holdCall;

    // Returns a copy made under the lock, so a test can look at it while the session is still
    // adding calls.
    std::vector<std::string> calls() const {
        const std::lock_guard held(lock_);
        return calls_;
    }
    // tool() receives from the gate once for each call it holds, so one release is meant for one
    // held call.
    void release() { gate_.send(true); }

    // This method and the others down to forgetKnownTelevisions use record() and not check(), so
    // an entry in the failure maps has no effect on them.
    asio::awaitable<void> playNextQueued(const std::string& television, const VideoURL& file) override {
        record("playNextQueued(" + television + " " + file.description() + ")");
        co_return;
    }
    void setPhotoIndex(const std::string& television, std::size_t index) override {
        record("setPhotoIndex(" + television + " " + std::to_string(index) + ")");
    }
    void slideshowEnded(const std::string& id, const std::string& note) override {
        record("slideshowEnded(" + id + " " + note + ")");
    }
    asio::awaitable<void> pauseSlideshow() override {
        record("pauseSlideshow");
        co_return;
    }
    asio::awaitable<void> stopMediaServer() override {
        record("stopMediaServer");
        co_return;
    }
    void forgetKnownTelevisions() override { record("forgetKnownTelevisions"); }

    // The id is recorded as "-" when absent. The result carries just a name, which is what turns
    // up in the details of later calls. It can be made to fail under "television", but holdCall
    // does not reach it.
    asio::awaitable<std::shared_ptr<const Television>> television(const std::optional<std::string>& id) override {
        check("television(" + id.value_or("-") + ")", "television");
        auto found = std::make_shared<Television>();
        found->deviceName = "Living Room";
        co_return found;
    }

    // The co_await is needed although the result is merely passed on. The name is a temporary
    // string that toolWith() takes by reference, and an asio coroutine does not start until
    // awaited; returning the awaitable directly would leave it with a dangling reference.
    asio::awaitable<Json> searchEpisodes(const Json& arguments) override {
        co_return co_await toolWith("searchEpisodes", arguments);
    }
    asio::awaitable<Json> listTelevisions() override { co_return co_await tool("listTelevisions"); }
    // Not a coroutine, so a failure is thrown straight from the call. It ignores answers and
    // holdCall and gives the same path whatever the arguments.
    std::filesystem::path episodeFile(const Json& arguments) override {
        check("episodeFile(" + arguments.dump() + ")", "episodeFile");
        return "/videos/Show.S01E01.mkv";
    }
    // Recorded for example as "play(/videos/Show.S01E01.mkv - resuming)", with "-" where no
    // television was named.
    asio::awaitable<Json> play(const std::filesystem::path& file, const std::optional<std::string>& televisionID,
                               bool fromStart) override {
        const std::string detail =
            file.string() + " " + televisionID.value_or("-") + " " + (fromStart ? "from start" : "resuming");
        co_return co_await tool("play", detail);
    }
    asio::awaitable<Json> playFile(const Json& arguments, const std::optional<std::string>& televisionID) override {
        co_return co_await toolWith("playFile", arguments, televisionID);
    }
    asio::awaitable<Json> playbackStatus(const Television& television) override {
        co_return co_await tool("playbackStatus", television.deviceName);
    }
    // Returns "pause" whatever was asked. Passed on to controlPlayback, it is recorded there as
    // "pause Living Room".
    std::string playbackAction(const Json& arguments) override {
        check("playbackAction(" + arguments.dump() + ")", "playbackAction");
        return "pause";
    }
    asio::awaitable<Json> controlPlayback(const std::string& action, const Television& television) override {
        co_return co_await tool("controlPlayback", action + " " + television.deviceName);
    }
    // The host ends in a name reserved for never resolving, so the link cannot lead to a real
    // stream.
    std::string streamLink(const Json& arguments) override {
        check("streamLink(" + arguments.dump() + ")", "streamLink");
        return "https://example.invalid/a.m3u8";
    }
    asio::awaitable<Json> playStream(const std::string& link, const Television& television) override {
        co_return co_await tool("playStream", link + " " + television.deviceName);
    }
    // The television is left out of the record here and in the other methods that leave that
    // parameter unnamed, so tests cannot tell from calls() which one was passed.
    asio::awaitable<Json> videoTracks(const Json& arguments, const Television&) override {
        co_return co_await toolWith("videoTracks", arguments);
    }
    asio::awaitable<Json> setVolume(const Json& arguments, const Television&) override {
        co_return co_await toolWith("setVolume", arguments);
    }
    asio::awaitable<Json> seek(const Json& arguments, const Television&) override {
        co_return co_await toolWith("seek", arguments);
    }
    asio::awaitable<Json> continueWatching() override { co_return co_await tool("continueWatching"); }
    asio::awaitable<Json> queueVideos(const Json& arguments, const std::optional<std::string>& televisionID) override {
        co_return co_await toolWith("queueVideos", arguments, televisionID);
    }
    asio::awaitable<Json> queueStatus(const Television&) override { co_return co_await tool("queueStatus"); }
    asio::awaitable<Json> editQueue(const Json& arguments, const Television&) override {
        co_return co_await toolWith("editQueue", arguments);
    }
    asio::awaitable<Json> playNextInQueue(const Television&) override { co_return co_await tool("playNextInQueue"); }
    asio::awaitable<Json> showPhotos(const Json& arguments, const std::optional<std::string>& televisionID) override {
        co_return co_await toolWith("showPhotos", arguments, televisionID);
    }
    asio::awaitable<Json> photoNavigation(const Json& arguments, const Television&) override {
        co_return co_await toolWith("photoNavigation", arguments);
    }
    asio::awaitable<Json> slideshow(const Json& arguments, const Television&) override {
        co_return co_await toolWith("slideshow", arguments);
    }
    asio::awaitable<Json> libraryStatus() override { co_return co_await tool("libraryStatus"); }
    asio::awaitable<Json> setMediaFolder(const Json& arguments) override {
        co_return co_await toolWith("setMediaFolder", arguments);
    }
    asio::awaitable<Json> shareLibrary() override { co_return co_await tool("shareLibrary"); }
    asio::awaitable<Json> stopServer() override { co_return co_await tool("stopServer"); }

private:
    void record(std::string call) {
        const std::lock_guard held(lock_);
        calls_.push_back(std::move(call));
    }

    // Records the call, then fails it when asked to.
    void check(const std::string& call, const std::string& name) {
        // Recorded before anything can throw, so a call that fails still appears in calls().
        record(call);
        // Looked up first, so a name present in both maps throws the MCPError.
        if (const auto found = failWithMCPError.find(name); found != failWithMCPError.end())
            throw MCPError(found->second);
        if (const auto found = failWithOtherError.find(name); found != failWithOtherError.end())
            throw std::runtime_error(found->second);
    }

    // The name is the key for failWithMCPError, failWithOtherError, holdCall and answers. It is
    // the method's name, such as "searchEpisodes", without the recorded detail.
    asio::awaitable<Json> tool(const std::string& name, const std::string& detail = {}) {
        check(detail.empty() ? name : name + "(" + detail + ")", name);
        // Comes after check(), so a held call is already in the list while it waits, and a call
        // set to fail does not wait at all.
        if (name == holdCall)
            co_await gate_.receive();
        if (const auto found = answers.find(name); found != answers.end())
            co_return found->second;
        co_return Json{{"tool", name}};
    }
    // Arguments are written as compact JSON, so a level of 10 gives setVolume({"level":10}). An id
    // is added after a space, and nothing is added when there is none.
    asio::awaitable<Json> toolWith(const std::string& name, const Json& arguments,
                                   const std::optional<std::string>& televisionID = std::nullopt) {
        // Built before the await: GCC 12 mishandles temporaries of a conditional inside a co_await expression.
        std::string detail = arguments.dump();
        if (televisionID)
            detail += " " + *televisionID;
        co_return co_await tool(name, detail);
    }

    // Mutable because calls() is const and still has to lock it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    AsyncChannel<bool> gate_;
};

}  // namespace vistagon::test
