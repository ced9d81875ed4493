/*
 * Stands in for a television at the SOAP level, so that code under test sends its usual requests
 * and gets XML answers without a network. A test sets the state directly, send() records each
 * request, waits if that action is held, and then lets answer() apply the effect and build the
 * response. Setters, readers and answer() share one mutex, because requests and test code may
 * touch the state from different threads. The position is computed on demand from a base and the
 * manual clock, so it moves only when a test advances that clock.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/Television.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/fakes/ManualClock.h"

namespace vistagon::test {

/// A UPnP TV in memory for listening: its transport state, the URI it plays and a position that runs with the manual
/// clock while it plays, its RenderingControl level and mute. Actions can be refused (500) or held: a held action's
/// answer (and its effect) comes only after a wait on the clock, as from a slow set. Records every action.
class ListeningTelevision final : public SOAPTransport {
public:
    // The clock is kept by reference and must outlive this object. The host goes into the name,
    // the UDN and the control URLs, so two televisions in one test need different hosts to count
    // as different.
    ListeningTelevision(ManualClock& clock, std::string host = "127.0.0.2") : clock_(clock), host_(std::move(host)) {}

    // `self` must be the shared pointer that owns this object: it becomes the transport of the
    // returned television, which thereby keeps the fake alive.
    Television television(const std::shared_ptr<ListeningTelevision>& self, bool withVolume = true) const {
        Television tv;
        tv.deviceName = "Den " + host_;
        tv.udn = "uuid:listening-" + host_;
        tv.controlURL = "http://" + host_ + ":7676/AVTransport";
        tv.service = std::string(Television::avTransportService);
        // Without this URL the television offers no volume or mute control at all, which differs
        // from offering it and refusing the actions.
        if (withVolume)
            tv.renderingControlURL = "http://" + host_ + ":7676/RenderingControl";
        tv.soap = self;
        return tv;
    }

    /// Plays `uri` from `position` seconds.
    void play(std::string uri, double position = 0) {
        std::lock_guard lock(mutex_);
        uri_ = std::move(uri);
        transport_ = "PLAYING";
        base_ = position;
        since_ = clock_.now();
    }
    void setTransport(std::string state) {
        std::lock_guard lock(mutex_);
        // The position has to be read before the instant and the state change, since it depends on
        // both. Pausing 10 seconds after play(uri, 100) stores 110, and the position then stays
        // there; resuming counts on from 110.
        base_ = positionLocked();
        since_ = clock_.now();
        transport_ = std::move(state);
    }
    void setVolume(std::int64_t level, bool muted) {
        // Changes the state without a SOAP action, like a remote control would, so nothing appears
        // in soundChanges().
        std::lock_guard lock(mutex_);
        level_ = level;
        muted_ = muted;
    }
    void refuse(std::set<std::string> actions) {
        std::lock_guard lock(mutex_);
        // Replaces the whole set, so an empty one lifts all earlier refusals.
        refused_ = std::move(actions);
    }
    /// The next `action` is answered `delay` later on the clock.
    void hold(std::string action, Clock::Duration delay) {
        std::lock_guard lock(mutex_);
        // Holding the same action again before it arrives replaces the delay; delays do not queue
        // up.
        held_[std::move(action)] = delay;
    }

    std::int64_t level() const {
        std::lock_guard lock(mutex_);
        return level_;
    }
    bool muted() const {
        std::lock_guard lock(mutex_);
        return muted_;
    }
    /// Every action in arrival order.
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    /// The actions that change the TV's sound, in arrival order, with their value: "SetVolume 0", "SetMute 1".
    std::vector<std::string> soundChanges() const {
        std::lock_guard lock(mutex_);
        return soundChanges_;
    }
    std::size_t count(const std::string& action) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(actions_.begin(), actions_.end(), action));
    }

    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        const auto action = FakeRenderer::actionOf(request);
        std::optional<Clock::Duration> delay;
        {
            // The lock covers only this block. It must be released before the wait below, or the
            // test could not read or change the television while an answer is held.
            std::lock_guard lock(mutex_);
            // Recorded on arrival, before any wait or refusal, so actions() and count() include
            // requests that are still held or end in a 500.
            actions_.push_back(action);
            if (const auto held = held_.find(action); held != held_.end()) {
                delay = held->second;
                // A hold serves one request; the next one of the same action is answered at once.
                held_.erase(held);
            }
        }
        if (delay) {
            // Like an answer already on the wire: cancelling the asker does not cut the wait short.
            const auto executor = co_await boost::asio::this_coro::executor;
            co_await boost::asio::co_spawn(
                executor, clock_.sleep(*delay),
                boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
        }
        // Refusal and effect are decided only now, after the wait, so a refuse() made during a
        // hold still applies to the held action.
        co_return answer(action, request.body);
    }

private:
    // The caller must already hold the mutex, which is not recursive.
    double positionLocked() const {
        if (transport_ != "PLAYING")
            return base_;
        return base_ + std::chrono::duration<double>(clock_.now() - since_).count();
    }

    SOAPResponse answer(const std::string& action, const std::string& body) {
        std::lock_guard lock(mutex_);
        // A refused action leaves level and mute alone and adds nothing to soundChanges().
        if (refused_.contains(action))
            return {"", 500};
        std::string values;
        std::string service = "AVTransport";
        if (action == "GetTransportInfo") {
            values = "<CurrentTransportState>" + transport_ + "</CurrentTransportState>";
        } else if (action == "GetPositionInfo") {
            // The cast drops the fraction, so a true position of 100.9 seconds is reported as 100:
            // the answer may lag by almost a second.
            values = "<TrackURI>" + uri_.value_or("") + "</TrackURI><RelTime>"
                     + upnpTime(static_cast<std::int64_t>(positionLocked())) + "</RelTime><TrackDuration>"
                     + upnpTime(3600) + "</TrackDuration>";
        } else if (action == "GetVolume") {
            service = "RenderingControl";
            values = "<CurrentVolume>" + std::to_string(level_) + "</CurrentVolume>";
        } else if (action == "GetMute") {
            service = "RenderingControl";
            values = std::string("<CurrentMute>") + (muted_ ? "1" : "0") + "</CurrentMute>";
        } else if (action == "SetVolume") {
            service = "RenderingControl";
            level_ = std::stoll(FakeRenderer::element(body, "DesiredVolume"));
            soundChanges_.push_back("SetVolume " + std::to_string(level_));
        } else if (action == "SetMute") {
            service = "RenderingControl";
            const auto desired = FakeRenderer::element(body, "DesiredMute");
            // Both spellings of a UPnP boolean are accepted; any other text unmutes.
            muted_ = desired == "1" || desired == "true";
            soundChanges_.push_back(std::string("SetMute ") + (muted_ ? "1" : "0"));
        }
        // An action without a branch above still succeeds, with an empty response in the
        // AVTransport namespace.
        return {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + action
                    + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">" + values + "</u:" + action
                    + "Response></s:Body></s:Envelope>",
                200};
    }

    ManualClock& clock_;
    const std::string host_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::string transport_ = "NO_MEDIA_PRESENT";
    std::optional<std::string> uri_;
    double base_ = 0;
    Clock::Instant since_;
    std::int64_t level_ = 35;
    bool muted_ = false;
    std::set<std::string> refused_;
    std::map<std::string, Clock::Duration> held_;
    std::vector<std::string> actions_;
    std::vector<std::string> soundChanges_;
};

}  // namespace vistagon::test
