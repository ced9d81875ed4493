#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/BackgroundProgram.h"

namespace vistagon::test {

/// A real UPnP media renderer beside a test: gmediarender on a network interface of a private namespace (its UPnP
/// library refuses loopback, so run it in `PrivateVethNetworkTest`'s peer namespace through `launcher`), playing into
/// GStreamer fake sinks that keep to the clock, so a played video really advances at real speed without any sound or
/// picture. Ended with its process group when the object goes. Free of GoogleTest, so benchmarks use it too.
class Gmediarender {
public:
    struct Options {
        std::string interface = "v1";
        std::string friendlyName = "Test Renderer";
        /// Without "uuid:"; the description's UDN is "uuid:" and this.
        std::string uuid = "0e7f0c2a-5e1d-4c3b-9a7f-00000000a001";
        /// The port asked for; gmediarender takes the next free one when it is taken.
        unsigned port = 49494;
        /// What the command line is run through, such as `PrivateVethNetworkTest::inPeer({})`; empty for nothing.
        std::vector<std::string> launcher;
    };

    /// Starts gmediarender with its log in `folder` and waits up to `limit` until it serves its description.
    /// Throws std::runtime_error with its log when it does not.
    Gmediarender(const std::filesystem::path& folder, Options options,
                 std::chrono::seconds limit = std::chrono::seconds(60));
    ~Gmediarender();
    Gmediarender(const Gmediarender&) = delete;
    Gmediarender& operator=(const Gmediarender&) = delete;

    const Options& options() const { return options_; }
    /// The address it registered on, dotted IPv4.
    const std::string& address() const { return address_; }
    unsigned port() const { return port_; }
    /// "http://" address ":" port "/description.xml", the LOCATION its SSDP answers carry.
    std::string descriptionURL() const;
    /// Everything it logged so far.
    std::string log() const;
    BackgroundProgram& program() { return *program_; }

private:
    Options options_;
    std::unique_ptr<BackgroundProgram> program_;
    std::string address_;
    unsigned port_ = 0;
};

}  // namespace vistagon::test
