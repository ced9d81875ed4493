#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/Television.h"
#include "tests/fakes/ScriptedSOAPTransport.h"

namespace vistagon::test {

/// A renderer in memory whose every answer a test can shape: what it reports after Play, where a seek lands, what
/// it names as its media. Records every action with its body. Time does not run: positions move only by seeks and
/// by the test.
class FakeRenderer {
public:
    struct State {
        std::string transport = "NO_MEDIA_PRESENT";
        std::optional<std::string> uri;
        std::int64_t position = 0;
        std::optional<std::int64_t> duration;
        /// States GetTransportInfo reports, one per request, before it reports `transport`.
        std::deque<std::string> pending;
        /// Where a seek to a target lands; by default on the target.
        std::function<std::int64_t(std::int64_t)> seekLands;
        /// Reported in place of the URI the TV was given.
        std::optional<std::string> reportedURI;
        /// Actions answered with 500.
        std::set<std::string> failing;
        /// Every request fails at the transport.
        bool unreachable = false;
    };

    FakeRenderer()
        : transport_(
            std::make_shared<ScriptedSOAPTransport>([this](const SOAPRequest& request) { return answer(request); })) {}

    Television television(std::string host = "127.0.0.2") const {
        Television tv;
        tv.deviceName = "Fake";
        tv.model = "FK-1";
        tv.udn = "uuid:fake-" + host;
        tv.controlURL = "http://" + host + ":7676/AVTransport";
        tv.service = std::string(Television::avTransportService);
        tv.soap = transport_;
        return tv;
    }

    template <typename Change>
    void change(Change&& change) {
        std::lock_guard lock(mutex_);
        change(state_);
    }
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    /// The action names in order, the polls (Get…) left out unless asked for.
    std::vector<std::string> actions(bool withPolls = false) const {
        std::vector<std::string> names;
        for (const auto& request : transport_->requests()) {
            auto name = actionOf(request);
            if (withPolls || name.rfind("Get", 0) != 0)
                names.push_back(std::move(name));
        }
        return names;
    }
    std::vector<SOAPRequest> requests() const { return transport_->requests(); }
    std::size_t requestCount() const { return transport_->requests().size(); }

    static std::string actionOf(const SOAPRequest& request) {
        const std::string value(request.headers.get("SOAPAction").value_or(""));
        const auto hash = value.find('#');
        return hash == std::string::npos ? value : value.substr(hash + 1, value.size() - hash - 2);
    }

    /// The text of the first element `name` of a request's body; empty when there is none.
    static std::string element(const std::string& body, const std::string& name) {
        const auto open = body.find("<" + name + ">");
        const auto close = body.find("</" + name + ">");
        if (open == std::string::npos || close == std::string::npos)
            return {};
        return body.substr(open + name.size() + 2, close - open - name.size() - 2);
    }

private:
    static std::string unescaped(std::string text) {
        const std::pair<std::string, std::string> entities[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
        for (const auto& [entity, character] : entities)
            for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
                text.replace(at, entity.size(), character);
        return text;
    }

    SOAPResponse answer(const SOAPRequest& request) {
        std::lock_guard lock(mutex_);
        if (state_.unreachable)
            throw std::runtime_error("The TV cannot be reached.");
        const auto action = actionOf(request);
        if (state_.failing.contains(action))
            return {"", 500};
        std::string values;
        if (action == "GetTransportInfo") {
            auto reported = state_.transport;
            if (!state_.pending.empty()) {
                reported = state_.pending.front();
                state_.pending.pop_front();
            }
            values = "<CurrentTransportState>" + reported + "</CurrentTransportState>";
        } else if (action == "GetPositionInfo") {
            const auto uri = state_.reportedURI ? state_.reportedURI : state_.uri;
            values = "<TrackURI>" + (uri ? *uri : std::string()) + "</TrackURI><RelTime>" + upnpTime(state_.position)
                     + "</RelTime><TrackDuration>"
                     + (state_.duration ? upnpTime(*state_.duration) : std::string("NOT_IMPLEMENTED"))
                     + "</TrackDuration>";
        } else if (action == "Stop") {
            state_.transport = "STOPPED";
        } else if (action == "SetAVTransportURI") {
            state_.uri = unescaped(element(request.body, "CurrentURI"));
            state_.transport = "STOPPED";
            state_.position = 0;
        } else if (action == "Play") {
            state_.transport = "PLAYING";
        } else if (action == "Pause") {
            state_.transport = "PAUSED_PLAYBACK";
        } else if (action == "Seek") {
            const auto target = upnpSeconds(element(request.body, "Target")).value_or(0);
            state_.position = state_.seekLands ? state_.seekLands(target) : target;
        }
        return {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + action
                    + "Response xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">" + values + "</u:" + action
                    + "Response></s:Body></s:Envelope>",
                200};
    }

    mutable std::mutex mutex_;
    State state_;
    std::shared_ptr<ScriptedSOAPTransport> transport_;
};

}  // namespace vistagon::test
