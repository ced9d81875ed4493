#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"
#include "RemoteProtocol/ListeningContent.h"
#include "RemoteProtocol/ListeningState.h"
#include "RemoteProtocol/RemoteAnswers.h"
#include "RemoteProtocol/TelevisionClock.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class TelevisionListeningSource;

/// Who listens to each TV's sound (this computer, paired phones), a position tracker per TV that phones ask about,
/// and the TV's own sound, which is taken away while anybody listens and given back after the last one. Every table
/// is keyed by the TV's control URL. One per running media server, shared by it and by this computer's listening
/// sources, so a session that outlives its server still finds it.
///
/// An actor on its own strand: every operation hops there, runs to its end even when its caller is cancelled, and
/// resumes the caller on its own executor. A tracker's
/// task holds the object weakly until it starts and strongly while its loop runs; the tasks that put a TV's sound in
/// line hold it strongly until they end. Waits are timed by the clock given at creation.
class ListeningTrackers : public std::enable_shared_from_this<ListeningTrackers> {
public:
    /// One tracker cycle: the TV's position is asked this often, its transport state every fourth cycle.
    static constexpr Clock::Duration interval = std::chrono::milliseconds(250);
    /// A phone that has not asked for this long is no listener any more; a tracker nobody asked for this long ends.
    static constexpr Clock::Duration silence = std::chrono::seconds(10);
    /// The slack of a tracker's clock, in seconds.
    static constexpr double clockSlack = 0.05;
    /// How often a caller of `track` looks whether another reconciliation of the TV still runs.
    static constexpr Clock::Duration reconcilePoll = std::chrono::milliseconds(20);
    /// The permanent listener of this computer's own listening sessions.
    static constexpr std::string_view thisComputer = "this computer";

    /// An empty set of tables on a strand of `executor`; `clock` must outlive the object.
    static std::shared_ptr<ListeningTrackers> make(asio::any_io_executor executor, Clock& clock);
    ~ListeningTrackers();
    ListeningTrackers(const ListeningTrackers&) = delete;
    ListeningTrackers& operator=(const ListeningTrackers&) = delete;

    /// "c-" and the first 4 bytes of the SHA-256 of `id` as 8 lower-case hexadecimal digits.
    static std::string contentTag(std::string_view id);
    /// Whether a listener that last asked at `asked` counts as gone at `now`: `silence` or more in between. Never for a
    /// listener without an ask instant.
    static bool hasStoppedAsking(std::optional<Clock::Instant> asked, Clock::Instant now);

    /// A phone's position request: keeps `listener` a member of the TV's listeners for another `silence`, starts the
    /// TV's tracker (a source on `server`) when it has none, and answers from the tracker's latest cycle without
    /// asking the TV. The first request for a TV answers `opening` and nothing else. Never throws.
    asio::awaitable<remote::RemoteListeningPosition> position(Television television, server::MediaServer server,
                                                              std::string listener);
    /// Adds `listener` to the TV's listeners (without an ask instant when `permanent`: never dropped for silence), or
    /// refreshes it. True when the name was new; then the TV's sound is brought in line in a task of its own.
    asio::awaitable<bool> join(Television television, std::string listener, bool permanent);
    /// Removes `listener` and waits until the TV's sound matches the listeners left. Nothing for a name that is no
    /// member.
    asio::awaitable<void> leave(Television television, std::string listener);
    /// Brings the TV's sound in line with its listeners and returns once no reconciliation of the TV runs.
    asio::awaitable<void> track(std::string controlURL);
    /// Cancels every tracker, then empties each TV's listeners and gives it its sound back, one TV after the other.
    asio::awaitable<void> stopAll();

    /// The members of the TV's listeners, 0 without an entry.
    asio::awaitable<std::size_t> listenerCount(std::string controlURL);
    /// The TVs with a tracker.
    asio::awaitable<std::size_t> trackerCount();

private:
    struct Listeners {
        Television television;
        /// Listener name → its last ask; none for a permanent member.
        std::map<std::string, std::optional<Clock::Instant>> members;
        /// The TV's sound is taken away for the listeners (also when every try failed).
        bool silenced = false;
        /// The TV was muted here and is unmuted when the sound goes back.
        bool restoresSound = false;
        /// The level the TV had before it was set to 0 here.
        std::optional<std::int64_t> restoredLevel;
        /// A reconciliation of this TV runs.
        bool reconciling = false;
    };

    struct Tracker {
        std::uint64_t id = 0;
        Clock::Instant lastAsked;
        remote::ListeningState state = remote::ListeningState::opening;
        std::optional<remote::ListeningContent> content;
        remote::TelevisionClock clock;
    };

    ListeningTrackers(asio::any_io_executor executor, Clock& clock);

    /// Runs `work` on the strand to its end, whatever happens to the caller.
    template <typename T>
    asio::awaitable<T> onStrand(asio::awaitable<T> work);

    // On the strand only.
    remote::RemoteListeningPosition positionHere(const Television& television, const server::MediaServer& server,
                                                 const std::string& listener);
    bool joinHere(const Television& television, const std::string& listener, bool permanent);
    asio::awaitable<void> leaveHere(Television television, std::string listener);
    std::size_t listenerCountHere(const std::string& controlURL) const;
    void dropSilentListeners(const std::string& controlURL);
    /// Starts `reconcileSound` in a task that holds the object until it ends.
    void startReconciling(const std::string& controlURL);
    static asio::awaitable<void> runTracker(std::weak_ptr<ListeningTrackers> trackers, std::string controlURL,
                                            std::uint64_t id, std::shared_ptr<TelevisionListeningSource> source);
    asio::awaitable<void> trackerLoop(std::string controlURL, std::uint64_t id,
                                      std::shared_ptr<TelevisionListeningSource> source);

    // The TV's sound (ListeningTrackersSound.cpp), on the strand.
    asio::awaitable<void> reconcileSound(std::string controlURL);
    asio::awaitable<void> trackHere(std::string controlURL);
    asio::awaitable<void> silenceTelevision(const std::string& controlURL, const Television& television);
    asio::awaitable<void> restoreTelevision(const std::string& controlURL, const Television& television);

    Strand strand_;
    Clock& clock_;
    std::map<std::string, Listeners> listeners_;
    std::map<std::string, Tracker> trackers_;
    NamedTasks trackerTasks_;
    std::uint64_t nextTrackerID_ = 1;
};

}  // namespace vistagon
