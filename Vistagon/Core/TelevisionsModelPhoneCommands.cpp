// A paired phone's commands: the checks before any work, then transport, seek, volume, Up Next and sleep timer through
// the operations the windows use. Playing, tracks, uploads and watched marks are in TelevisionsModelPhoneMedia.cpp.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "RemoteProtocol/RemoteCommand.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;
using Kind = remote::RemoteCommand::Kind;
using Reason = remote::RemoteError::Reason;

// Twenty looks, each 250 ms apart, come to about five seconds of waiting before runRemoteCommand
// answers that the model is busy.
constexpr int phoneBusyLooks = 20;
constexpr auto phoneBusyLook = 250ms;
// Seven days in seconds, the upper end for a seek target; the lower end is 0.
constexpr std::int64_t longestSeek = 604'800;
// One day in seconds, applied in both directions, so a skip ranges from -86,400 to 86,400.
constexpr std::int64_t longestSkip = 86'400;
// 24 hours in minutes.
constexpr std::int64_t longestSleepMinutes = 1'440;

remote::RemoteError phoneError(Reason reason, std::string message) { return remote::RemoteError(reason, message); }

}  // namespace

// Refusals leave as a thrown RemoteError, and an empty result means the command went through. Both
// arguments are taken by value because the coroutine suspends and must not depend on the caller's
// strings.
asio::awaitable<remote::RemoteCommandResult> TelevisionsModel::runRemoteCommand(remote::RemoteCommand command,
                                                                                std::string televisionID) {
    // Every check comes before any work: a refused command changes nothing.
    const auto& listed = televisions.get();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const Television& television) { return television.key() == televisionID; });
    if (found == listed.end())
        throw phoneError(Reason::unknownTelevision, localized("That TV is not on the network."));
    // Copied before the first co_await: while this coroutine is suspended the list can change, and
    // found would then point into old storage.
    auto television = *found;
    if (remote::controlsTelevision(command.kind())) {
        // Queue and sleep-timer edits work on a TV that is off; a TV never sampled is not refused.
        const auto sampled = playbackByDevice->find(television.controlURL);
        if (sampled != playbackByDevice->end() && sampled->second.state == TelevisionPlaybackState::unavailable)
            throw phoneError(Reason::televisionUnavailable, localized("That TV is off or not answering."));
    }
    co_await waitWhileBusy(phoneBusyLooks, phoneBusyLook);
    // The wait can also end because its looks ran out, so the flag is read again before anything
    // starts.
    if (busy.get())
        throw phoneError(Reason::busy, busySentence());
    VistagonLog::remote().notice("Phone command {}", remote::rawValue(command.kind()));
    // The context is handed on by value, yet its outcome is read here afterwards: the copies share
    // one outcome, and this one must be kept to see what was reported.
    const auto context = CommandContext::bound(CommandOrigin::phone);
    // A RemoteError thrown inside passes straight through with its own reason; only errors that
    // were reported instead of thrown become Reason::failed below.
    co_await performRemoteCommand(std::move(command), std::move(television), context);
    // What the model reported is the answer: a refused start, a dropped command, a failed volume change.
    if (context.outcome->error)
        throw phoneError(Reason::failed, *context.outcome->error);
    co_return remote::RemoteCommandResult{};
}

// Brings a phone's number of seconds into from..to and drops the fraction toward zero: with
// 0..604,800, 12.9 gives 12, -3 gives 0 and 1e300 gives 604,800. NaN and the infinities are
// refused, not clamped.
std::int64_t TelevisionsModel::clampedSeconds(double value, std::int64_t from, std::int64_t to) {
    if (!std::isfinite(value))
        throw phoneError(Reason::unsupportedVersion, localized("Seconds must be a finite number."));
    // Clamping has to come before the cast, since converting a double that does not fit into an
    // int64 is undefined behaviour.
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, static_cast<double>(from), static_cast<double>(to))));
}

// Expects the checks of runRemoteCommand to have passed. Each case reads the alternative of
// command.value that belongs to its kind; a mismatch would make std::get throw.
asio::awaitable<void> TelevisionsModel::performRemoteCommand(remote::RemoteCommand command, Television television,
                                                             CommandContext context) {
    namespace command_ = remote::command;
    // Kept apart from television, which several cases move away. It keys the sampled playback, the
    // queues and the sleep timers.
    const auto device = television.controlURL;
    auto* phone = services_.phoneRemote;
    // A position among the queued files phones can name, turned into one in the whole queue.
    const auto queuePosition = [&](std::int64_t index) {
        // If the queue holds A, B and C and phones can name only A and C, the phone's second entry
        // is C, the third of the whole queue. Without a phone remote no file counts.
        return videoQueues->queueIndex(index, device, [phone](const std::filesystem::path& file) {
            return phone != nullptr && phone->mediaID(file).has_value();
        });
    };
    // One timer per TV: a new one replaces the old, and no value removes it.
    const auto setTimer = [&](std::optional<SleepTimer> timer) {
        sleepTimers.modify([&](std::map<std::string, SleepTimer>& timers) {
            if (timer)
                timers.insert_or_assign(device, *timer);
            else
                timers.erase(device);
        });
    };

    switch (command.kind()) {
    case Kind::play: {
        auto play = std::get<command_::Play>(std::move(command.value));
        co_await playRemoteVideo(std::move(play.videoID), play.fromStart, std::move(television), std::move(context));
        break;
    }
    case Kind::pause: co_await control(TelevisionControl::pause, std::move(television), std::move(context)); break;
    case Kind::stop: co_await control(TelevisionControl::stop, std::move(television), std::move(context)); break;
    case Kind::resume: {
        // May throw when the video is lost and cannot be played again; the TV is passed as a copy
        // because both branches still need it.
        const auto lost = co_await lostVideo(television);
        if (lost)
            co_await playStream(*lost, std::move(television), std::move(context));
        else
            co_await control(TelevisionControl::resume, std::move(television), std::move(context));
        break;
    }
    case Kind::seek: {
        const auto seconds = clampedSeconds(std::get<command_::Seek>(command.value).to, 0, longestSeek);
        co_await seek(std::move(television), seconds, std::move(context));
        break;
    }
    case Kind::skip: {
        // The length comes from the last sample, so a TV that was never sampled is refused just
        // like one whose video has no known length.
        const auto sampled = playbackByDevice->find(device);
        if (sampled == playbackByDevice->end() || !sampled->second.durationSeconds)
            throw phoneError(Reason::unknownDuration,
                             localized("This video cannot skip because its length is unknown."));
        const auto seconds = clampedSeconds(std::get<command_::Skip>(command.value).by, -longestSkip, longestSkip);
        co_await skip(std::move(television), seconds, std::move(context));
        break;
    }
    case Kind::next: {
        const bool started = co_await playNextFromFolder(std::move(television), context);
        // When the start failed with a reported error, that error is the better answer and
        // runRemoteCommand sends it. Only a quiet false means that nothing follows.
        if (!started && !(context.outcome && context.outcome->error))
            throw phoneError(Reason::noNextVideo, localized("There is no next video."));
        break;
    }
    case Kind::previous: co_await playPreviousRemoteVideo(std::move(television), std::move(context)); break;
    case Kind::setVolume:
    case Kind::setMuted: {
        if (!television.supportsVolume())
            throw phoneError(Reason::volumeUnsupported, localized("This TV does not offer network volume control."));
        // Levels outside 0 to 100 are pulled in, so 130 becomes 100. The context is not moved in
        // either branch.
        if (const auto* volume = std::get_if<command_::SetVolume>(&command.value))
            co_await applyVolume(std::clamp<std::int64_t>(volume->level, 0, 100), std::move(television), context);
        else
            co_await applyMuted(std::get<command_::SetMuted>(command.value).muted, std::move(television), context);
        break;
    }
    case Kind::enqueue: {
        // All or nothing: every id is checked before the queue changes.
        UpNextQueues::Files files;
        // libraryFile throws on the first id it cannot resolve, while files is still only a local
        // list.
        for (const auto& id : std::get<command_::Enqueue>(command.value).videoIDs)
            files.push_back(libraryFile(id));
        appendToQueue(files, device, context);
        break;
    }
    case Kind::removeFromQueue:
        // An index that maps to no queued file is ignored, and the phone still gets a normal
        // answer.
        if (const auto position = queuePosition(std::get<command_::RemoveFromQueue>(command.value).index))
            removeQueuedVideo(*position, device);
        break;
    case Kind::moveInQueue: {
        const auto& move = std::get<command_::MoveInQueue>(command.value);
        // Both positions are worked out against the same unchanged queue before the move; if
        // either is missing, the order stays as it is.
        const auto from = queuePosition(move.from);
        const auto to = queuePosition(move.to);
        if (from && to)
            videoQueues.modify([&](UpNextQueues& queues) { queues.move(*from, *to, device); });
        break;
    }
    case Kind::clearQueue: videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({}, device); }); break;
    case Kind::setSleepTimer: {
        // A request for 0 minutes becomes 1, and 5,000 becomes 1,440.
        const auto minutes =
            std::clamp<std::int64_t>(std::get<command_::SetSleepTimer>(command.value).minutes, 1, longestSleepMinutes);
        setTimer(SleepTimer::minutes(minutes, services_.clock->wallNow()));
        services_.reports->featureUsed(ModelFeature::sleepTimer, context);
        break;
    }
    case Kind::setSleepTimerAtEndOfVideo:
        setTimer(SleepTimer::endOfVideo());
        services_.reports->featureUsed(ModelFeature::sleepTimer, context);
        break;
    // Cancelling when no timer is set is harmless: erasing an absent key does nothing.
    case Kind::cancelSleepTimer: setTimer(std::nullopt); break;
    case Kind::chooseTracks: {
        auto choice = std::get<command_::ChooseTracks>(std::move(command.value));
        co_await chooseTracks(choice.audio, std::move(choice.subtitles), choice.scope, television.key(),
                              std::move(context));
        break;
    }
    case Kind::showMedia:
        co_await showMedia(std::get<command_::ShowMedia>(std::move(command.value)).mediaIDs, std::move(television),
                           std::move(context));
        break;
    }
}

// Goes from the sampled media URL to the served file and then to its neighbour in the library
// group. Whichever step finds nothing, be it no server, no sample, no served file or a first file
// in its group, ends at the one error at the bottom.
asio::awaitable<void> TelevisionsModel::playPreviousRemoteVideo(Television television, CommandContext context) {
    // Only the played file's library group counts; the Up Next queue has no "before".
    if (const auto server = running.get()) {
        const auto sampled = playbackByDevice->find(television.controlURL);
        const auto media = sampled == playbackByDevice->end() ? std::nullopt : sampled->second.mediaURL;
        if (const auto file = server->server().videos().fileURL(media)) {
            const auto neighbours = LibraryGroup::neighbours(*file, libraryGroups.get());
            if (neighbours && neighbours->previous) {
                co_await playFile(*neighbours->previous, std::move(television), std::move(context));
                co_return;
            }
        }
    }
    throw phoneError(Reason::noPreviousVideo, localized("There is no previous video."));
}

}  // namespace vistagon
