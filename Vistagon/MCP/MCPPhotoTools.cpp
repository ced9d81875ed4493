// "show_photos", "photo_navigation" and "slideshow": each TV's photo set, and the one slideshow of the session,
// which runs as a task of its own and reports back only through the session's events.
#include "Vistagon/MCP/MCPSession.h"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/UUID.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/SlideshowLoop.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

namespace {

namespace fs = std::filesystem;

const char* const noPhotoSet = "Show photos with show_photos first.";

// The slideshow task: the loop over the photos, each one announced to the session before it is shown, and the
// loop's end reported as its last act. It touches no session state.
asio::awaitable<void> runSlideshow(std::shared_ptr<MCPMediaServer> server, Television television,
                                   std::vector<fs::path> photos, std::size_t start, std::int64_t interval,
                                   AsyncChannel<MCPEvent>* events, std::string id, Clock& clock) {
    // The channel may be null, in which case announcements are dropped and the slideshow still
    // runs.
    const auto report = [events](MCPEvent event) {
        if (events != nullptr)
            events->send(std::move(event));
    };
    SlideshowLoop::Operations operations;
    // The first photo is always sent, so the slideshow stream takes over whatever the TV showed.
    operations.isShowing = [](std::size_t) { return false; };
    // The captured references point at this coroutine's own parameters. They stay valid because
    // run is awaited here, so the frame outlives each call to these operations.
    operations.show = [&](std::size_t index) -> asio::awaitable<bool> {
        // Announced before the photo is sent, so the reported position moves even when showing
        // that photo then fails. showPhoto keeps the same order for single photos.
        report(MCPEvent{MCPEvent::PhotoIndex{television.controlURL, index}});
        const auto outcome = co_await server->showPhoto(photos[index], true, television);
        // Any outcome other than playing, awaiting playback included, counts as not shown.
        co_return outcome.kind == PlayOutcome::Kind::playing;
    };
    operations.stillShowing = [&]() { return server->showsPhotos(television); };
    operations.playVideo = [](std::size_t) -> asio::awaitable<bool> { co_return false; };
    // The flag vector has one false per photo, which goes with a playVideo that does nothing but
    // answer false.
    const auto end =
        co_await SlideshowLoop::run(std::vector<bool>(photos.size(), false), static_cast<std::int64_t>(start),
                                    std::chrono::seconds(interval), true, std::move(operations), clock);
    // The id goes along so that slideshowEnded can tell this slideshow from one started since.
    report(MCPEvent{MCPEvent::SlideshowEnded{std::move(id), end}});
}

}  // namespace

// The handle by which the session stops a running slideshow: pauseSlideshow emits on cancel, then
// waits on ended. The completion handler holds its own reference to the ended channel, so it can
// still send after this struct has been released.
struct MCPSession::SlideshowTask {
    // The spawned coroutine is bound to this signal's slot, so pauseSlideshow keeps the task alive
    // until ended has delivered.
    asio::cancellation_signal cancel;
    /// Receives one value once the task has ended.
    std::shared_ptr<AsyncChannel<bool>> ended = std::make_shared<AsyncChannel<bool>>();
};

// ---- The session's photo machinery ----

asio::awaitable<Json> MCPSession::showPhoto(std::size_t index, const Television& television) {
    const auto set = photoSets_.find(television.controlURL);
    if (set == photoSets_.end() || index >= set->second.files.size())
        throw MCPError(noPhotoSet);
    // The index moves first: it stays on this photo even when showing it fails.
    set->second.index = index;
    // The path and the count are copied before the await, because another show_photos may replace
    // the set while the TV is being contacted and leave the iterator's contents changed.
    const fs::path file = set->second.files[index];
    const auto count = static_cast<std::int64_t>(set->second.files.size());
    const auto outcome = co_await startPlayback([&](MCPMediaServer& server) {
        // When the media server already has a slideshow for this TV, the photo is sent as part of
        // it; otherwise it goes as a single photo.
        return server.showPhoto(file, server.hasSlideshow(television.controlURL), television);
    });
    auto result = MCPResultObjects::playResult(outcome, television, file.filename().native());
    // Positions are counted from 1 for the caller, so index 0 is reported as photo 1.
    result["photo"] = static_cast<std::int64_t>(index) + 1;
    result["count"] = count;
    co_return result;
}

// Replaces whatever slideshow is running with a new one. The photos, the TV and the id are handed
// to the task as copies, so later changes to the session's photo set do not reach it.
asio::awaitable<void> MCPSession::startSlideshow(std::vector<fs::path> photos, std::size_t start, std::int64_t interval,
                                                 const Television& television) {
    // The session has room for one slideshow, so one running on another TV is stopped too. That TV
    // is then noted as "paused".
    co_await pauseSlideshow();
    auto server = running_;
    if (!server)
        server = co_await ensureMediaServer(false);
    auto task = std::make_shared<SlideshowTask>();
    std::string id = UUID::random().uuidString();
    // The task is spawned on the executor this coroutine runs on, so the two share it.
    const auto executor = co_await asio::this_coro::executor;
    // The completion handler runs whether the task returns or throws, and it ignores the
    // exception. Either way ended gets its value, which pauseSlideshow depends on to finish
    // waiting. The id is copied here because it is moved into slideshow_ afterwards.
    asio::co_spawn(executor,
                   runSlideshow(std::move(server), television, std::move(photos), start, interval, events_, id, clock_),
                   asio::bind_cancellation_slot(task->cancel.slot(),
                                                [ended = task->ended](std::exception_ptr) { ended->send(true); }));
    slideshow_ = Slideshow{std::move(id), television.controlURL, interval, std::move(task)};
    // Drops an earlier note for this TV, including the "paused" that pauseSlideshow has just
    // written if the old slideshow was on the same TV.
    slideshowNotes_.erase(television.controlURL);
}

// Stops the slideshow and returns only when its task has ended, so the caller can send something
// else to the TV without the old loop putting up another photo. With no slideshow running it does
// nothing and writes no note.
asio::awaitable<void> MCPSession::pauseSlideshow() {
    if (!slideshow_)
        co_return;
    // Taken out before anything is awaited, so nothing handled meanwhile sees the slideshow that is stopping.
    const Slideshow stopping = std::move(*slideshow_);
    // Moving out of an optional leaves it engaged, so it has to be reset as well for the session
    // to count as having no slideshow.
    slideshow_.reset();
    // Coroutines started with co_spawn react to terminal cancellation by default; the weaker kinds
    // are filtered out unless they are enabled.
    stopping.task->cancel.emit(asio::cancellation_type::terminal);
    co_await stopping.task->ended->receive();
    slideshowNotes_[stopping.television] = "paused";
}

// A slideshow runs over its own copy of the photos, so a position may no longer fit the TV's
// current set. Index 7 from a slideshow of ten is ignored once a set of three has replaced it.
void MCPSession::setPhotoIndex(const std::string& television, std::size_t index) {
    if (const auto set = photoSets_.find(television); set != photoSets_.end() && index < set->second.files.size())
        set->second.index = index;
}

void MCPSession::slideshowEnded(const std::string& id, const std::string& note) {
    // The end of a slideshow paused earlier arrives late and changes nothing.
    if (!slideshow_ || slideshow_->id != id)
        return;
    // The note is stored first, since the TV's key is read from slideshow_ and is gone after the
    // reset.
    slideshowNotes_[slideshow_->television] = note;
    slideshow_.reset();
}

// Puts together the photo position and the slideshow state, which are kept apart: a TV can have a
// photo set and no slideshow. Without a set, the photo members are left out.
Json MCPSession::slideshowStatus(const Television& television) const {
    Json status = {{"television", displayText(television.displayName())}};
    if (const auto set = photoSets_.find(television.controlURL); set != photoSets_.end()) {
        status["photo"] = static_cast<std::int64_t>(set->second.index) + 1;
        status["count"] = static_cast<std::int64_t>(set->second.files.size());
        // The lookup stays in range because showPhotos refuses to store an empty set and each
        // change of index is checked against the number of files.
        status["title"] = displayText(set->second.files[set->second.index].filename().native());
    }
    if (slideshow_ && slideshow_->television == television.controlURL) {
        status["slideshow"] = "running";
        status["interval_seconds"] = slideshow_->interval;
    } else {
        // The note is "paused" or the text slideshowEnded was given. Without one, no slideshow has
        // run on this TV since the note was last erased.
        const auto note = slideshowNotes_.find(television.controlURL);
        status["slideshow"] = note != slideshowNotes_.end() ? note->second : std::string("not started");
    }
    return status;
}

// ---- Tools ----

asio::awaitable<Json> MCPSession::showPhotos(const Json& arguments, const std::optional<std::string>& televisionID) {
    const auto path = MCPArguments::string(arguments, "path");
    if (!path || !path->starts_with('/'))
        throw MCPError("Provide the absolute path to a photo or a folder of photos.");
    // Resolved once, up front, so the checks, the confirmation and the listing all work on the
    // same path.
    const fs::path resolved = LibraryFolders::canonicalPath(*path);
    std::error_code error;
    // With the error_code overload, a missing or unreadable path reads as false and ends in the
    // message below instead of a filesystem exception.
    const bool isFolder = fs::is_directory(resolved, error);
    if (!isFolder && !(PhotoFiles::isPhoto(resolved) && fs::is_regular_file(resolved, error)))
        throw MCPError("No JPEG, PNG, HEIC, or TIFF photo or photo folder found at that path.");
    // Nothing is listed, stored or sent to a TV until the confirmation has returned.
    co_await toolConfirmations().showPhotos(resolved, isFolder);

    // A single photo becomes a set of one, which leaves photo_navigation nowhere to go and is too
    // small for a slideshow.
    const auto photos = isFolder ? PhotoFiles::photos(resolved) : std::vector<fs::path>{resolved};
    if (photos.empty())
        throw MCPError(std::string(PhotoFiles::noPhotosInFolder));
    const auto start = MCPArguments::integer(arguments, "start").value_or(1);
    // The test for less than 1 comes first, so the cast never sees a negative number. With 5
    // photos, 1 to 5 are accepted, and 5 becomes index 4.
    if (start < 1 || static_cast<std::uint64_t>(start) > photos.size())
        throw MCPError("Choose a start position from 1 to " + std::to_string(photos.size()) + ".");
    // The TV is looked up only after the path and start have passed, so a bad request fails
    // without it.
    const auto television = co_await televisionNamed(televisionID);
    const auto index = static_cast<std::size_t>(start - 1);
    // The set is stored before the photo is shown, so navigation and slideshows can use it even if
    // this first playback fails.
    photoSets_.insert_or_assign(television.controlURL, PhotoSet{photos, index});
    slideshowNotes_.erase(television.controlURL);
    co_return co_await showPhoto(index, television);
}

asio::awaitable<Json> MCPSession::photoNavigation(const Json& arguments, const Television& television) {
    const auto set = photoSets_.find(television.controlURL);
    if (set == photoSets_.end())
        throw MCPError(noPhotoSet);
    const auto action = MCPArguments::string(arguments, "action");
    // A missing action is an empty optional, which differs from both strings and is refused here
    // too.
    if (action != "next" && action != "previous")
        throw MCPError("Choose next or previous.");
    const auto index = set->second.index;
    if (action == "previous" && index == 0)
        throw MCPError("This is the first photo.");
    // The ends do not wrap around. In a set of 3 at index 2, next gives 2 + 1 >= 3 and is refused.
    if (action == "next" && index + 1 >= set->second.files.size())
        throw MCPError("This is the last photo.");
    co_return co_await showPhoto(action == "next" ? index + 1 : index - 1, television);
}

asio::awaitable<Json> MCPSession::slideshow(const Json& arguments, const Television& television) {
    const auto action = MCPArguments::string(arguments, "action");
    if (action == "start") {
        const auto interval = MCPArguments::integer(arguments, "interval_seconds").value_or(5);
        if (interval != 3 && interval != 5 && interval != 10 && interval != 30)
            throw MCPError("Choose an interval of 3, 5, 10, or 30 seconds.");
        const auto set = photoSets_.find(television.controlURL);
        if (set == photoSets_.end() || set->second.files.size() < 2)
            throw MCPError("Show a folder or selection of at least two photos with show_photos first.");
        // Starts from the set's current index, not from the first photo.
        co_await startSlideshow(set->second.files, set->second.index, interval, television);
    } else if (action == "pause") {
        // A slideshow on another TV goes on.
        if (slideshow_ && slideshow_->television == television.controlURL)
            co_await pauseSlideshow();
    } else if (action != "status") {
        throw MCPError("Choose start, pause, or status.");
    }
    // Built after the action has been carried out, so start and pause answer with the state they
    // brought about.
    co_return slideshowStatus(television);
}

}  // namespace vistagon
