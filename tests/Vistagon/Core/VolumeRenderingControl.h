/*
 * Stands in for the volume side of a TV without using the network. A test hands the result of
 * television() to the code it tests; requests sent through that TV's transport arrive in answer(),
 * which reads or changes the level and mute and builds the SOAP reply. The public fields are read
 * again at each request, so a test can change them between two calls.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VistagonServer/Television/Television.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/fakes/ScriptedSOAPTransport.h"

namespace vistagon::test {

/// A TV's RenderingControl in memory: its level and mute, every SetVolume and SetMute it was sent, and actions it
/// refuses.
class VolumeRenderingControl {
public:
    // The transport's handler holds `this`, so the object must stay where it is and outlive the
    // requests made through its televisions.
    explicit VolumeRenderingControl(std::string host = "127.0.0.4", std::string name = "Den")
        : host_(std::move(host)), name_(std::move(name)),
          transport_(
              std::make_shared<ScriptedSOAPTransport>([this](const SOAPRequest& request) { return answer(request); })) {
    }

    // The host goes into the identifier and both URLs, so fakes with different hosts are different
    // TVs. Televisions made from one fake share its transport and state.
    Television television() const {
        Television tv;
        tv.deviceName = name_;
        tv.udn = "uuid:volume-" + host_;
        tv.controlURL = "http://" + host_ + ":7676/AVTransport";
        tv.service = std::string(Television::avTransportService);
        tv.renderingControlURL = "http://" + host_ + ":7676/RenderingControl";
        tv.renderingService = std::string(Television::renderingControlService);
        tv.soap = transport_;
        return tv;
    }

    /// The action names of every request, in order.
    std::vector<std::string> actions() const {
        std::vector<std::string> names;
        for (const auto& request : transport_->requests())
            names.push_back(FakeRenderer::actionOf(request));
        return names;
    }

    std::int64_t level = 50;
    bool muted = false;
    // Names of actions to refuse. With "SetVolume" in it, the request gets status 500 and neither
    // `level` nor `sent` changes, because refusal is looked at first.
    std::set<std::string> failing;
    std::vector<std::int64_t> sent;
    std::vector<bool> sentMutes;

private:
    // Returns the text between the opening and closing tag; the 2 stands for the angle brackets.
    // For "DesiredVolume", 13 letters, the text begins 15 characters after the tag does. The
    // element must be present and written without attributes.
    static std::string value(const std::string& body, const std::string& name) {
        const auto start = body.find("<" + name + ">") + name.size() + 2;
        return body.substr(start, body.find("</" + name + ">") - start);
    }

    SOAPResponse answer(const SOAPRequest& request) {
        const auto action = FakeRenderer::actionOf(request);
        if (failing.contains(action))
            return {"", 500};
        // Stays empty for the two setters and for an action not handled here, which are still
        // answered with status 200.
        std::string values;
        if (action == "GetVolume") {
            values = "<CurrentVolume>" + std::to_string(level) + "</CurrentVolume>";
        } else if (action == "GetMute") {
            values = std::string("<CurrentMute>") + (muted ? "1" : "0") + "</CurrentMute>";
        } else if (action == "SetVolume") {
            // The level is kept just as it was sent, without limiting it to a range, so a test
            // sees the exact number.
            level = std::stoll(value(request.body, "DesiredVolume"));
            sent.push_back(level);
        } else if (action == "SetMute") {
            muted = value(request.body, "DesiredMute") == "1";
            sentMutes.push_back(muted);
        }
        return {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + action
                    + "Response xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">" + values + "</u:" + action
                    + "Response></s:Body></s:Envelope>",
                200};
    }

    std::string host_;
    std::string name_;
    std::shared_ptr<ScriptedSOAPTransport> transport_;
};

}  // namespace vistagon::test
