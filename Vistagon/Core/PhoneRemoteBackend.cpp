// The remote server's backend: each question hops to the main executor and goes to the handler the television model
// installed; and the state push with its update loop.
#include "Vistagon/Core/PhoneRemote.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/AsyncExecutor.h"
#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto updatePass = 1s;
// Counted in passes of `updatePass`, so volumes are read about every 10 seconds at the earliest.
constexpr int passesPerVolumeRead = 10;
constexpr auto playingResend = 10s;
constexpr double positionJump = 2.0;

// For questions that have no harmless empty answer. `state`, `library` and `frame` don't use it:
// without a handler they answer with an empty value.
[[noreturn]] void throwNotReady() {
    throw remote::RemoteError(remote::RemoteError::Reason::notReady, localized("Vistagon is not ready."));
}

// The pointer leads into the vector passed in, so it is good only while that vector exists and
// isn't changed; null when no television has the id.
const remote::RemoteTelevision* findTelevision(const std::vector<remote::RemoteTelevision>& televisions,
                                               const std::string& id) {
    const auto found = std::find_if(televisions.begin(), televisions.end(),
                                    [&](const remote::RemoteTelevision& television) { return television.id == id; });
    return found == televisions.end() ? nullptr : &*found;
}

/// The TV played something that has now stopped, gone or changed: the library's watched marks may have moved.
bool videoEnded(const remote::RemoteTelevision& old, const std::vector<remote::RemoteTelevision>& now) {
    // Only a playback that was under way can end, so a television that was idle or stopped before
    // never counts, whatever it does now.
    if (!old.playback || old.playback->state == remote::RemotePlayback::State::stopped)
        return false;
    const auto* current = findTelevision(now, old.id);
    // Going from one video straight to another counts as an end of the first: "v-1" before and
    // "v-2" now gives true, while "v-1" in both, not stopped, gives false.
    return current == nullptr || !current->playback
           || current->playback->state == remote::RemotePlayback::State::stopped
           || current->playback->videoID != old.playback->videoID;
}

/// The televisions without what moves on its own while a TV plays.
std::vector<remote::RemoteTelevision> withoutPositions(std::vector<remote::RemoteTelevision> televisions) {
    // Works on its own copy, so the caller's positions remain for `positionJumped` and for
    // sending. The sample time goes along with the position, because a fresh report of an
    // otherwise unchanged playback would make the two states differ.
    for (auto& television : televisions) {
        if (television.playback) {
            television.playback->position.reset();
            television.playback->sampledAt = remote::Date{};
        }
    }
    return televisions;
}

/// A seek, or the TV drifting from its last report: some position moved more than 2 s against what phones extrapolate.
bool positionJumped(const std::vector<remote::RemoteTelevision>& now, const std::vector<remote::RemoteTelevision>& sent,
                    remote::Date at) {
    for (const auto& television : now) {
        if (!television.playback)
            continue;
        // Both positions are worked out for the same moment `at`. If 100 s was sent and 5 s later
        // the TV reports 105 s while playing normally, both give 105 and nothing jumped; a report
        // of 130 s differs by 25 and counts.
        const auto position = television.playback->positionAt(at);
        const auto* before = findTelevision(sent, television.id);
        // A television or playback that is new since the last send has nothing to be measured
        // against; `pushState` already notices it when it compares the states without positions.
        if (!position || before == nullptr || !before->playback)
            continue;
        const auto earlier = before->playback->positionAt(at);
        // The distance counts in both directions, so a seek backwards is found too; exactly 2 s
        // isn't a jump yet.
        if (earlier && std::abs(*position - *earlier) > positionJump)
            return true;
    }
    return false;
}

/// The answer of a handler that has no answer of its own before it is installed: run on the main executor, where the
/// handler is read.
template <typename T, typename Handler, typename... Arguments>
asio::awaitable<T> forwarded(const Handler& handler, Arguments... arguments) {
    // An awaitable's body doesn't run before it is awaited, so this check happens on the main
    // executor although the server's thread made the call. That is why the handler comes in by
    // reference and the arguments by value: the handler is looked at late, and the arguments are
    // kept in the frame until then.
    if (!handler)
        throwNotReady();
    co_return co_await handler(std::move(arguments)...);
}

bool anyPlaying(const remote::RemoteState& state) {
    return std::any_of(state.televisions.begin(), state.televisions.end(), [](const remote::RemoteTelevision& tv) {
        return tv.playback && tv.playback->state == remote::RemotePlayback::State::playing;
    });
}

}  // namespace

// ---- Backend ----
// Each question is a coroutine on the main executor; the server holds the remote while it waits.

asio::awaitable<remote::RemoteState> PhoneRemote::state() {
    // The remote is passed as a parameter and not captured: the lambda is a temporary that is gone
    // before its coroutine starts on the main executor, while parameters stay in the frame. The
    // other questions below follow the same pattern.
    auto asking = [](PhoneRemote& remote) -> asio::awaitable<remote::RemoteState> {
        // Before the model has installed its handler, a phone gets a state without televisions but
        // with the current library revision, not an error.
        if (!remote.stateHandler)
            co_return remote::RemoteState{{}, remote.libraryRevision.get()};
        co_return co_await remote.stateHandler();
    }(*this);
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::RemoteLibrary> PhoneRemote::library() {
    auto asking = [](PhoneRemote& remote) -> asio::awaitable<remote::RemoteLibrary> {
        if (!remote.libraryHandler) {
            remote::RemoteLibrary empty;
            empty.revision = remote.libraryRevision.get();
            co_return empty;
        }
        co_return co_await remote.libraryHandler();
    }(*this);
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::RemoteCommandResult> PhoneRemote::perform(remote::RemoteCommand command,
                                                                  std::string television) {
    auto asking = [](PhoneRemote& remote, remote::RemoteCommand command,
                     std::string television) -> asio::awaitable<remote::RemoteCommandResult> {
        if (!remote.commandHandler)
            throwNotReady();
        // When the handler throws, the exception leaves here and no push follows. After a success
        // the push runs as a task of its own, so the phone's answer doesn't wait for it.
        auto result = co_await remote.commandHandler(std::move(command), std::move(television));
        // Phones see what the command did at once, even when the state looks the same.
        remote.spawn([](std::shared_ptr<PhoneRemote> self) { return self->pushState(true); });
        co_return result;
    }(*this, std::move(command), std::move(television));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::RemoteCommandResult> PhoneRemote::perform(remote::RemoteLibraryCommand command) {
    auto asking = [](PhoneRemote& remote,
                     remote::RemoteLibraryCommand command) -> asio::awaitable<remote::RemoteCommandResult> {
        if (!remote.libraryCommandHandler)
            throwNotReady();
        // Only a command that didn't throw reaches the revision below. `libraryDidChange` just
        // queues its announcement, so the result goes back without waiting for the phones to be
        // told.
        auto result = co_await remote.libraryCommandHandler(std::move(command));
        remote.libraryDidChange();
        co_return result;
    }(*this, std::move(command));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::RemoteTracks> PhoneRemote::tracks(std::string television) {
    auto asking = forwarded<remote::RemoteTracks>(tracksHandler, std::move(television));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::RemoteListeningPosition> PhoneRemote::listeningPosition(std::string television,
                                                                                std::string listener) {
    auto asking = forwarded<remote::RemoteListeningPosition>(listeningPositionHandler, std::move(television),
                                                             std::move(listener));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<void> PhoneRemote::stopListening(std::string television, std::string listener) {
    auto asking = forwarded<void>(stopListeningHandler, std::move(television), std::move(listener));
    co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<ListeningSound> PhoneRemote::listeningSound(std::string television) {
    auto asking = forwarded<ListeningSound>(listeningSoundHandler, std::move(television));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<std::optional<std::string>> PhoneRemote::frame(std::string video, std::int64_t seconds) {
    auto asking = [](PhoneRemote& remote, std::string video,
                     std::int64_t seconds) -> asio::awaitable<std::optional<std::string>> {
        // No handler is treated like a video without a still, so the caller has a single case for
        // "no picture".
        if (!remote.frameHandler)
            co_return std::nullopt;
        co_return co_await remote.frameHandler(std::move(video), seconds);
    }(*this, std::move(video), seconds);
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<remote::PairingAnswer> PhoneRemote::confirmPairing(std::string deviceName) {
    // Only creates the coroutine; its body, which touches the pairing fields, runs on the main
    // executor through `runOn`.
    auto asking = askToPair(std::move(deviceName));
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<bool> PhoneRemote::acceptsMedia() {
    auto asking = [](PhoneRemote& remote) -> asio::awaitable<bool> { co_return remote.isAcceptingMedia(); }(*this);
    co_return co_await runOn(services_.main, std::move(asking));
}

asio::awaitable<std::string> PhoneRemote::keepUploadedMedia(std::filesystem::path file,
                                                            remote::RemoteMediaUpload::Kind kind) {
    // The file is moved here, on the server's thread: a copy across file systems never holds up the main executor.
    auto kept = moveUpload(file, kind);
    // Only the entry in the table of uploads needs the main executor. It is made after the move,
    // so the id handed out belongs to a file already in its place; if the move throws, no id is
    // created.
    auto storing = [](PhoneRemote& remote, Media media) -> asio::awaitable<std::string> {
        co_return remote.storeMedia(std::move(media));
    }(*this, Media{std::move(kept), kind});
    co_return co_await runOn(services_.main, std::move(storing));
}

// ---- State push ----

void PhoneRemote::libraryDidChange() {
    // Raised at once, before the task is queued, so the caller already sees the new number. The
    // task reads the revision when it runs: three quick changes starting from 100 may therefore
    // all be announced as 103.
    libraryRevision.set(libraryRevision.get() + 1);
    spawn([](std::shared_ptr<PhoneRemote> remote) -> asio::awaitable<void> {
        if (const auto server = remote->server_)
            co_await server->publishLibraryChanged(remote->libraryRevision.get());
        co_await remote->pushState(true);
    });
}

asio::awaitable<void> PhoneRemote::pushState(bool force) {
    // A copy of the pointer keeps the server alive across the waits below, even if `stop` empties
    // `server_` in the meantime.
    const auto server = server_;
    if (!server || server->connectedSocketCount() == 0 || !stateHandler)
        co_return;
    auto state = co_await stateHandler();
    // From here until `lastSent_` is replaced nothing is awaited. Pushes can overlap while they
    // wait for the handler, but each one decides against a complete record of the last send, and
    // `sent` stays a valid reference.
    bool send = !lastSent_ || force;
    if (lastSent_) {
        const auto& sent = lastSent_->state.televisions;
        // Checked for a forced push too: it would be sent anyway, but the library revision still
        // has to rise.
        const bool ended = std::any_of(sent.begin(), sent.end(), [&](const remote::RemoteTelevision& television) {
            return videoEnded(television, state.televisions);
        });
        if (ended) {
            // A video that ended may have been marked watched: phones read the library again.
            libraryRevision.set(libraryRevision.get() + 1);
            // The state was read before the revision went up and still carries the old number.
            // Without this line phones would get 500 when the library is already at 501, and
            // wouldn't learn from this push that they should read it again.
            state.libraryRevision = libraryRevision.get();
            send = true;
        } else if (!send && anyPlaying(state) && clock().now() - lastSent_->at >= playingResend) {
            // The 10 s run from the last send of whatever kind: a push forced at second 7 moves
            // this one to about second 17.
            send = true;
        } else if (!send) {
            const bool same = state.libraryRevision == lastSent_->state.libraryRevision
                              && withoutPositions(state.televisions) == withoutPositions(sent);
            // Sample times are wall-clock dates, so positions are compared at `wallNow`; the
            // resend interval above uses the clock's `now` instead.
            send = !same || positionJumped(state.televisions, sent, clock().wallNow());
        }
    }
    if (!send)
        co_return;
    // Recorded before `publish` is awaited, so a push that runs during that wait compares with
    // this state and doesn't send the same one again. It takes a copy because the state itself is
    // moved into `publish`.
    lastSent_ = Sent{state, clock().now()};
    if (pushed)
        pushed(state);
    co_await server->publish(std::move(state));
}

void PhoneRemote::startUpdates() {
    if (updates_)
        updates_->cancel();
    // Any earlier loop was cancelled above, so two never push side by side. The clock is handed
    // over separately because the loop sleeps without holding the remote.
    updates_ = ModelTask::start(services_.main, updateLoop(weak_from_this(), clock()));
}

asio::awaitable<void> PhoneRemote::updateLoop(std::weak_ptr<PhoneRemote> weak, Clock& clock) {
    for (std::int64_t pass = 0;; ++pass) {
        try {
            co_await clock.sleep(updatePass);
        } catch (const std::exception&) {
            // Only a cancelled loop's sleep fails.
            co_return;
        }
        // Locked anew in each pass and let go at its end, so the loop doesn't keep the remote
        // alive while it sleeps, and ends at the first pass that finds it gone.
        const auto remote = weak.lock();
        if (!remote)
            co_return;
        // Pass 0 comes one second after the start, so volumes are read then and at passes 10, 20
        // and so on. A phone that connects at pass 3 waits until pass 10; if a reading is still
        // running at pass 10, the next chance is pass 20.
        if (pass % passesPerVolumeRead == 0 && remote->server_ && remote->server_->connectedSocketCount() > 0
            && remote->volumeHandler && !remote->readingVolume_) {
            // A slow reading is never started twice; the next one waits for its round.
            remote->readingVolume_ = true;
            // Runs as a task of its own, so televisions that answer slowly don't delay the push at
            // the end of this pass or the passes after it.
            remote->spawn([](std::shared_ptr<PhoneRemote> self) -> asio::awaitable<void> {
                try {
                    co_await self->volumeHandler();
                } catch (const std::exception&) {
                    // A failed reading keeps the volumes the model had.
                }
                // Placed after the `catch`, so the flag is also cleared when a reading fails; left
                // set, it would block every later reading.
                self->readingVolume_ = false;
            });
        }
        // Not forced: in most passes of an idle system `pushState` finds nothing worth sending and
        // returns.
        co_await remote->pushState(false);
    }
}

}  // namespace vistagon
