#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Television/CastDevice.h"
#include "VistagonServer/Television/SOAPTransport.h"
#include "VistagonServer/Television/TelevisionControl.h"
#include "VistagonServer/Television/TelevisionPlayback.h"
#include "VistagonServer/Television/TelevisionXML.h"
#include "VistagonServer/Television/URLSessionSOAP.h"
#include "VistagonServer/UPnP/ServiceTypes.h"

namespace vistagon {

class Defaults;
class SimulatedRenderer;

/// One playback target on the network: a UPnP/DLNA renderer steered with SOAP actions, or a Cast receiver.
/// A plain value, copied freely between tasks; `deviceName`, `iconURL`, `controlURL` and `service` are fixed when
/// it is made, the rest may be replaced on a copy (a custom name, for instance).
struct Television {
    static constexpr std::string_view avTransportService = upnp::avTransportService;
    static constexpr std::string_view renderingControlService = upnp::renderingControlService;

    /// How a television is steered; every control operation branches on it.
    struct Cast {
        CastDevice device;
        bool operator==(const Cast&) const = default;
    };
    struct UPnP {
        bool operator==(const UPnP&) const = default;
    };
    using Endpoint = std::variant<Cast, UPnP>;

    /// The device's own name: the friendly name of its description, or the Cast receiver's name.
    std::string deviceName;
    /// The name the user gave it.
    std::optional<std::string> customName;
    std::optional<std::string> iconURL;
    /// The AVTransport control URL, also the TV's device URL that runtime tables are keyed by;
    /// "cast://" and the receiver's id for a Cast receiver.
    std::string controlURL;
    /// The AVTransport service type; "cast" for a Cast receiver.
    std::string service;
    std::optional<std::string> renderingControlURL;
    std::string renderingService = std::string(renderingControlService);
    std::optional<std::string> udn;
    std::optional<std::string> model;
    /// Present exactly when the TV is a Cast receiver.
    std::optional<CastDevice> castDevice;
    /// Carries the TV's SOAP requests; never null.
    std::shared_ptr<SOAPTransport> soap = URLSessionSOAP::shared();

    /// The value's identity: its control URL.
    const std::string& id() const { return controlURL; }
    /// The key of everything stored per TV: "cast:" and the Cast id, else "udn:" and the UDN (present, even if
    /// empty), else "name:" and the device name.
    std::string key() const;
    const std::string& displayName() const { return customName ? *customName : deviceName; }
    Endpoint endpoint() const;
    /// Whether the TV's volume can be read and set: a Cast receiver, or a RenderingControl URL.
    bool supportsVolume() const { return castDevice.has_value() || renderingControlURL.has_value(); }

    /// `TelevisionCapabilities::resolve` with this TV's identity key and model.
    TelevisionCapabilities capabilities(Defaults& defaults) const;

    /// Sends one UPnP action (instance 0, then `arguments`: argument elements already escaped by the caller) as a
    /// POST to `controlURL` for the service type `service`, and returns the whole answer parsed. Throws
    /// `TelevisionError` (`rejected` with the action for a Cast receiver, a failed answer or one that is not XML;
    /// `fault` for a UPnP error in the answer, whatever the status) or the transport's own error unchanged.
    /// Reads the TV's Cast device, model and transport when called, so the value need not outlive the call; runs
    /// on the caller's executor, with no ordering against other calls; cancelling the caller cancels the request.
    /// Every outcome goes to the SOAP call log.
    boost::asio::awaitable<TelevisionXML> invoke(std::string action, std::string arguments, std::string controlURL,
                                                 std::string service) const;

    // Control operations. Each copies the TV, so the value need not outlive the call; each runs on the caller's
    // executor, does its requests afresh and passes `invoke`'s failures on; cancelling the caller cancels the
    // request. A Cast receiver is refused with `rejected` naming the step (nothing is sent), except by `stop`.

    /// GetVolume and GetMute, both sent before either answer is read. `rejected` "GetVolume" without a
    /// RenderingControl URL or when CurrentVolume is not a decimal integer.
    boost::asio::awaitable<TelevisionVolume> volume() const;
    /// Sends the level clamped to 0...100.
    boost::asio::awaitable<void> setVolume(std::int64_t level) const;
    boost::asio::awaitable<void> setMuted(bool muted) const;
    /// CurrentTransportState exactly as received; `rejected` "GetTransportInfo" when there is none.
    boost::asio::awaitable<std::string> transportState() const;
    /// The transport state, then GetPositionInfo; a failing GetPositionInfo leaves a sample of the state alone.
    boost::asio::awaitable<TelevisionPlayback> playback() const;
    /// GetPositionInfo between two instants of `clock`: the sample is [RelTime, RelTime + 1] seconds.
    boost::asio::awaitable<TelevisionPosition> position(Clock& clock = SystemClock::shared()) const;
    /// Seeks to `seconds` ("%02d:%02d:%02d", hours unbounded); a negative target is `rejected` "Seek" and sends
    /// nothing.
    boost::asio::awaitable<void> seek(std::int64_t seconds) const;
    /// Pause, Play or Stop; no waiting afterwards.
    boost::asio::awaitable<void> control(TelevisionControl command) const;
    /// Stops the TV before something new is loaded and waits until it reports a stopped state: ten polls 0.25 s
    /// apart on `clock`, then `rejected` "Stop". Does nothing on a Cast receiver or a TV that is already stopped.
    boost::asio::awaitable<void> stop(Clock& clock = SystemClock::shared()) const;

    /// A Cast receiver as the TV search and the remembered list shape it.
    static Television castReceiver(CastDevice device);

    /// A TV answered in memory by `renderer`, at "http://" `host` ":7676/smp_17_" (made with the simulator).
    static Television simulated(std::string name, std::optional<std::string> udn, std::string_view host,
                                std::shared_ptr<SimulatedRenderer> renderer);
};

}  // namespace vistagon
