/*
 * Keeps one table of listeners and one of position trackers, both keyed by a TV's control URL, and
 * serves them to callers on other executors. A public call packs its arguments into a coroutine,
 * runs it on the strand and hands the result back, so the methods ending in Here use the maps
 * without a lock. A position request enrols the listener, starts a polling loop if the TV has
 * none, and reads what that loop stored last. Other work may change the maps during an await, so
 * the code looks an entry up again afterwards, a tracker by its id as well as its URL.
 */
#include "VistagonServer/Listening/ListeningTrackers.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "Platform/Crypto.h"
#include "RemoteProtocol/ListeningLog.h"
#include "VistagonServer/Listening/TelevisionListeningSource.h"

namespace vistagon {

using remote::ListeningState;
using remote::RemoteListeningPosition;
using remote::TelevisionClock;

namespace {

const Logger& log() { return remote::ListeningLog::logger(); }

}  // namespace

// The constructor is private, which rules out make_shared. The object has to be owned by a
// shared_ptr from the start, because every public operation calls shared_from_this.
std::shared_ptr<ListeningTrackers> ListeningTrackers::make(asio::any_io_executor executor, Clock& clock) {
    return std::shared_ptr<ListeningTrackers>(new ListeningTrackers(std::move(executor), clock));
}

// Members are initialised in declaration order: strand_ comes before trackerTasks_ in the class,
// so the strand exists when the tasks are bound to it.
ListeningTrackers::ListeningTrackers(asio::any_io_executor executor, Clock& clock)
    : strand_(makeStrand(executor)), clock_(clock), trackerTasks_(strand_) {}

ListeningTrackers::~ListeningTrackers() = default;

// Equal ids give equal tags, so a phone can notice a change of content without being sent the id,
// which contains the listening URL. Digest bytes 0a ff 00 1b give "c-0aff001b"; the zero padding
// keeps the tag at 10 characters.
std::string ListeningTrackers::contentTag(std::string_view id) {
    const auto digest = crypto::sha256(id);
    return fmt::format("c-{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

// Used for the members of a TV and for its tracker alike. With an ask at 0 s, 9.9 s is still false
// and exactly 10 s is true.
bool ListeningTrackers::hasStoppedAsking(std::optional<Clock::Instant> asked, Clock::Instant now) {
    return asked && now - *asked >= silence;
}

// ---- Entry points: each hops onto the strand ----

template <typename T>
asio::awaitable<T> ListeningTrackers::onStrand(asio::awaitable<T> work) {
    // Not cancelled with the caller: a TV half silenced or half given back would stay so.
    co_return co_await asio::co_spawn(strand_, std::move(work),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<RemoteListeningPosition> ListeningTrackers::position(Television television, server::MediaServer server,
                                                                     std::string listener) {
    // The spawned work may outlive a cancelled caller, so it owns everything it uses: a strong
    // reference to the tables and its arguments, moved into parameters that live in the
    // coroutine's own frame.
    auto self = shared_from_this();
    co_return co_await onStrand([](std::shared_ptr<ListeningTrackers> self, Television television,
                                   server::MediaServer server,
                                   std::string listener) -> asio::awaitable<RemoteListeningPosition> {
        co_return self->positionHere(television, server, listener);
    }(self, std::move(television), std::move(server), std::move(listener)));
}

asio::awaitable<bool> ListeningTrackers::join(Television television, std::string listener, bool permanent) {
    auto self = shared_from_this();
    co_return co_await onStrand([](std::shared_ptr<ListeningTrackers> self, Television television, std::string listener,
                                   bool permanent) -> asio::awaitable<bool> {
        co_return self->joinHere(television, listener, permanent);
    }(self, std::move(television), std::move(listener), permanent));
}

asio::awaitable<void> ListeningTrackers::leave(Television television, std::string listener) {
    auto self = shared_from_this();
    co_await onStrand([](std::shared_ptr<ListeningTrackers> self, Television television,
                         std::string listener) -> asio::awaitable<void> {
        co_await self->leaveHere(std::move(television), std::move(listener));
    }(self, std::move(television), std::move(listener)));
}

asio::awaitable<void> ListeningTrackers::track(std::string controlURL) {
    auto self = shared_from_this();
    co_await onStrand([](std::shared_ptr<ListeningTrackers> self, std::string url) -> asio::awaitable<void> {
        co_await self->trackHere(std::move(url));
    }(self, std::move(controlURL)));
}

asio::awaitable<void> ListeningTrackers::stopAll() {
    auto self = shared_from_this();
    co_await onStrand([](std::shared_ptr<ListeningTrackers> self) -> asio::awaitable<void> {
        // Cancelled loops may still be suspended in a request to the TV. Clearing the table as
        // well means that such a loop finds no entry with its id when it resumes and stores
        // nothing.
        self->trackerTasks_.cancelAll();
        self->trackers_.clear();
        std::vector<std::string> televisions;
        // The keys are copied first because reconcileSound erases entries and joins can add some
        // during the awaits, which would upset an iteration over the map itself.
        for (const auto& [url, entry] : self->listeners_)
            televisions.push_back(url);
        for (const auto& url : televisions) {
            if (const auto entry = self->listeners_.find(url); entry != self->listeners_.end())
                entry->second.members.clear();
            co_await self->reconcileSound(url);
        }
    }(self));
}

asio::awaitable<std::size_t> ListeningTrackers::listenerCount(std::string controlURL) {
    auto self = shared_from_this();
    co_return co_await onStrand(
        [](std::shared_ptr<ListeningTrackers> self, std::string url) -> asio::awaitable<std::size_t> {
            co_return self->listenerCountHere(url);
        }(self, std::move(controlURL)));
}

// Even a plain size is read on the strand, since the map may be changing there at that moment.
asio::awaitable<std::size_t> ListeningTrackers::trackerCount() {
    auto self = shared_from_this();
    co_return co_await onStrand([](std::shared_ptr<ListeningTrackers> self) -> asio::awaitable<std::size_t> {
        co_return self->trackers_.size();
    }(self));
}

// ---- Listeners ----

RemoteListeningPosition ListeningTrackers::positionHere(const Television& television, const server::MediaServer& server,
                                                        const std::string& listener) {
    const auto now = clock_.now();
    // Enrolling comes first, so even the request that creates the tracker counts as listening and
    // gets the TV silenced. Nothing in this method awaits, so no other strand work can come
    // between the lookup and the insertion.
    joinHere(television, listener, false);
    const auto& url = television.controlURL;
    auto found = trackers_.find(url);
    if (found == trackers_.end()) {
        // The id tells this tracker from an earlier one of the same URL whose loop may still be
        // finishing; that loop must neither overwrite nor erase the new entry.
        const auto id = nextTrackerID_++;
        // The source gets no listeners because it only observes the TV; the phones are enrolled by
        // joinHere.
        auto source = std::make_shared<TelevisionListeningSource>(television, server, nullptr, clock_);
        found =
            trackers_
                .emplace(url, Tracker{id, now, ListeningState::opening, std::nullopt, TelevisionClock(now, clockSlack)})
                .first;
        trackerTasks_.start(url, runTracker(weak_from_this(), url, id, std::move(source)));
    }
    auto& tracker = found->second;
    tracker.lastAsked = now;

    RemoteListeningPosition answer;
    answer.state = tracker.state;
    if (tracker.content)
        answer.content = contentTag(tracker.content->id);
    // A paused, stopped or opening TV is answered with its state alone, and so is a playing one
    // whose clock has no range yet. Otherwise the position is worked out for this very instant,
    // not for that of the last poll.
    if (tracker.state == ListeningState::playing && tracker.clock.range()) {
        answer.position = tracker.clock.position(now);
        answer.uncertainty = tracker.clock.uncertainty();
    }
    return answer;
}

// The Television given by the first join is kept for as long as the entry exists; later joins only
// touch the members.
bool ListeningTrackers::joinHere(const Television& television, const std::string& listener, bool permanent) {
    auto found = listeners_.find(television.controlURL);
    if (found == listeners_.end()) {
        Listeners fresh;
        fresh.television = television;
        found = listeners_.emplace(television.controlURL, std::move(fresh)).first;
    }
    auto& entry = found->second;
    // Must be read before the next line, which inserts the name. The latest call also decides
    // about permanence: a permanent join clears the ask instant, an ordinary one sets it.
    const bool isNew = !entry.members.contains(listener);
    entry.members[listener] = permanent ? std::nullopt : std::optional(clock_.now());
    // Phones refresh their membership with every position request, so only a new name is worth a
    // look at the TV's sound.
    if (isNew) {
        log().notice("A listener joined; {} listen to the TV", entry.members.size());
        startReconciling(television.controlURL);
    }
    return isNew;
}

asio::awaitable<void> ListeningTrackers::leaveHere(Television television, std::string listener) {
    const auto& url = television.controlURL;
    const auto entry = listeners_.find(url);
    // Erasing the last member leaves the entry in place, since it still holds the volume and mute
    // to give back; reconcileSound removes it once that is done.
    if (entry == listeners_.end() || entry->second.members.erase(listener) == 0)
        co_return;
    log().notice("A listener left; {} listen to the TV", listenerCountHere(url));
    co_await trackHere(url);
}

std::size_t ListeningTrackers::listenerCountHere(const std::string& controlURL) const {
    const auto entry = listeners_.find(controlURL);
    return entry == listeners_.end() ? 0 : entry->second.members.size();
}

void ListeningTrackers::dropSilentListeners(const std::string& controlURL) {
    const auto entry = listeners_.find(controlURL);
    if (entry == listeners_.end())
        return;
    // All members are measured against one instant. Permanent members have no ask instant and so
    // stay.
    const auto now = clock_.now();
    const auto dropped = std::erase_if(entry->second.members,
                                       [now](const auto& member) { return hasStoppedAsking(member.second, now); });
    if (dropped == 0)
        return;
    log().notice("{} listener(s) stopped asking; {} listen to the TV", dropped, entry->second.members.size());
    // Runs as a task of its own so that a slow answer to a volume request does not hold up the
    // tracker cycle that called this.
    startReconciling(controlURL);
}

void ListeningTrackers::startReconciling(const std::string& controlURL) {
    // The lambda object is gone when this statement ends, while its coroutine runs on. The object
    // and URL are therefore passed as parameters, which the coroutine frame keeps; captures would
    // dangle.
    asio::co_spawn(
        strand_,
        [](std::shared_ptr<ListeningTrackers> self, std::string url) -> asio::awaitable<void> {
            co_await self->reconcileSound(std::move(url));
        }(shared_from_this(), controlURL),
        asio::detached);
}

// ---- Trackers ----

asio::awaitable<void> ListeningTrackers::runTracker(std::weak_ptr<ListeningTrackers> trackers, std::string controlURL,
                                                    std::uint64_t id,
                                                    std::shared_ptr<TelevisionListeningSource> source) {
    // The loop keeps the tables alive while it runs, but a tracker that had not started yet keeps nothing.
    const auto self = trackers.lock();
    if (!self)
        co_return;
    co_await self->trackerLoop(std::move(controlURL), id, std::move(source));
}

asio::awaitable<void> ListeningTrackers::trackerLoop(std::string controlURL, std::uint64_t id,
                                                     std::shared_ptr<TelevisionListeningSource> source) {
    for (std::uint64_t cycle = 0;; ++cycle) {
        if (co_await isCancelled())
            co_return;
        // Taken before the requests, so their time counts towards the interval: a TV that answers
        // in 80 ms leaves a wait of 170 ms.
        const auto deadline = clock_.now() + interval;
        dropSilentListeners(controlURL);

        const auto found = trackers_.find(controlURL);
        if (found == trackers_.end() || found->second.id != id
            || hasStoppedAsking(found->second.lastAsked, clock_.now())) {
            // Only the loop's own entry is erased, so the next position request starts a fresh
            // tracker.
            if (found != trackers_.end() && found->second.id == id)
                trackers_.erase(found);
            co_return;
        }
        // Works on a copy, because a reference into the map could dangle if the entry were erased
        // during the awaits below.
        auto tracker = found->second;

        std::optional<remote::ListeningSnapshot> snapshot;
        try {
            // Cycles 0, 4, 8 and so on read the transport state too, so the very first one already
            // does.
            snapshot = co_await source->snapshot(cycle % 4 == 0);
        } catch (const std::exception&) {
            // An unanswered cycle changes nothing; the next one asks again.
        }
        if (co_await isCancelled())
            co_return;

        if (snapshot) {
            auto state = snapshot->state;
            auto sample = snapshot->sample;
            if (sample && !sample->isValid())
                sample.reset();
            // The order of the conditions matters, because add changes the clock: it must see only
            // valid samples taken while playing.
            if (state == ListeningState::playing && sample && !tracker.clock.add(*sample)) {
                // Older samples disagreed (a seek, a pause between two polls): make sure the TV still plays.
                try {
                    // Only the state is taken from this second look; its sample and content are
                    // dropped.
                    state = (co_await source->snapshot(true)).state;
                } catch (const std::exception&) {
                }
                if (co_await isCancelled())
                    co_return;
            }
            // Without the reset, a TV that resumes later would be placed by samples from before
            // the pause.
            if (state != ListeningState::playing) {
                tracker.clock.reset();
            } else if (snapshot->content != tracker.content) {
                // The sample was already added above, next to those of the previous content. The
                // clock is emptied and given this one again, so that it knows the new content
                // only.
                tracker.clock.reset();
                if (sample)
                    tracker.clock.add(*sample);
            }
            tracker.state = state;
            tracker.content = std::move(snapshot->content);
            const auto current = trackers_.find(controlURL);
            if (current == trackers_.end() || current->second.id != id)
                co_return;
            // A phone may have asked while this copy was waiting for the TV. If the copy says 12 s
            // and the entry 14 s, 14 s must survive, or the tracker would end too early.
            tracker.lastAsked = std::max(tracker.lastAsked, current->second.lastAsked);
            current->second = std::move(tracker);
        }

        try {
            co_await clock_.sleepUntil(deadline);
        } catch (const std::exception&) {
            // Cancelled: the check at the top of the cycle ends the loop.
        }
    }
}

}  // namespace vistagon
