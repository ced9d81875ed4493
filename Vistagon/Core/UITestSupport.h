#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vistagon/Core/TelevisionsModel.h"

namespace vistagon {

class BundleInfo;
class Defaults;

/// The application's UI-test mode: a run against a local, reproducible setup, its settings wiped and seeded from
/// launch values, its media server on the loopback at a fixed port, no Cast search, a 0.5 s monitor interval. Outside
/// the mode every operation is inert. Used on the main executor.
class UITestSupport {
public:
    static constexpr std::string_view argument = "--ui-testing";
    static constexpr std::string_view identifierSuffix = ".uitests";
    static constexpr int defaultServerPort = 8299;
    static constexpr std::string_view serverAddress = "127.0.0.1";

    static constexpr std::string_view libraryKey = "uiTestLibrary";
    static constexpr std::string_view addressKey = "uiTestAddress";
    static constexpr std::string_view serverPortKey = "uiTestServerPort";
    static constexpr std::string_view remotePortKey = "uiTestRemotePort";
    static constexpr std::string_view sceneKey = "uiTestScene";
    static constexpr std::string_view televisionKey = "uiTestTelevision";

    /// Whether this run is a UI test: the argument "--ui-testing" anywhere, and a bundle identifier ending in
    /// ".uitests". The application decides it once, at start.
    static bool decide(const std::vector<std::string>& arguments, const BundleInfo& bundle);

    /// `defaults` is the standard domain (named after `bundleIdentifier`); `bundleIdentifier` is none when the
    /// bundle names none.
    UITestSupport(bool active, std::shared_ptr<Defaults> defaults, std::optional<std::string> bundleIdentifier);

    bool isActive() const { return active_; }
    /// The phone remote's port: "uiTestRemotePort" in UI-test mode when it is a port (1…65535); none otherwise.
    std::optional<int> remotePort() const;
    /// The media server's port: "uiTestServerPort" when it is a port, else 8299.
    int serverPort() const;
    /// In UI-test mode with a bundle identifier: reads the launch values, removes every stored setting of the
    /// domain, then stores the library folders, the server address and, with a remote port, the phone remote's
    /// switch. Launch values given as arguments stay. Throws the defaults' `UserError` when they cannot be written.
    void seedDefaults();
    /// The model's storage: `live` outside UI-test mode; in it, the same stores with the loopback server, 0.5 s and
    /// no Cast search, and no TV search while a scene is asked for.
    TelevisionsModel::Storage storage(TelevisionsModel::Storage live) const;
    /// "uiTestScene" in UI-test mode, as given; none outside it.
    std::optional<std::string> requestedSceneValue() const;

    /// "/a||/b|" → "/a", "/b": the non-empty pieces between bars, in order.
    static std::vector<std::string> libraryPaths(std::string_view value);
    /// A stored whole number that is a port (1…65535); none for anything else, text and fractions included.
    static std::optional<int> port(const std::optional<std::int64_t>& value);

private:
    bool active_;
    std::shared_ptr<Defaults> defaults_;
    std::optional<std::string> bundleIdentifier_;
};

}  // namespace vistagon
