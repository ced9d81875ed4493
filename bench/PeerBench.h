#pragma once
// What the benchmarks beside gmediarender share: the clip it plays, the peer namespace it runs in, and one SOAP
// request sent by a `curl` process of its own, the yardstick for what the model sends.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Commands.h"

namespace vistagon::bench {

/// `path`, made when missing: ten minutes of picture and a tone in H.264 and AAC, which gmediarender's decoders take.
inline std::filesystem::path peerClip(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(path.parent_path());
        const auto made = test::runCommand({"ffmpeg",
                                            "-nostdin",
                                            "-y",
                                            "-v",
                                            "error",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc=size=160x120:rate=5",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:sample_rate=22050",
                                            "-t",
                                            "600",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-c:v",
                                            "libx264",
                                            "-g",
                                            "10",
                                            "-c:a",
                                            "aac",
                                            "-shortest",
                                            path.string()});
        if (made.exitStatus != 0)
            std::abort();
    }
    return path;
}

/// Waits up to 30 s for `done`, looking every 10 ms; whether it came.
template <typename Done>
bool within30s(Done done) {
    for (int look = 0; look < 3'000; ++look) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

/// How a command line runs in the peer namespace of bench/veth-network.sh; empty when the benchmark was started
/// without it.
inline std::vector<std::string> peerLauncher() {
    const char* peer = std::getenv("VISTAGON_BENCH_PEER_PID");
    if (!peer)
        return {};
    return {"nsenter", "-t", peer, "-n"};
}

/// One UPnP action of `service` ("AVTransport", "RenderingControl") at `controlURL`, sent by one `curl` process;
/// `arguments` are the action's XML elements after the InstanceID. How long the process took, or none when the
/// answer was no success.
inline std::optional<double> curlAction(const std::string& controlURL, const std::string& service,
                                        const std::string& action, const std::string& arguments = {}) {
    const auto type = "urn:schemas-upnp-org:service:" + service + ":1";
    const auto body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
                      + action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>" + arguments + "</u:" + action
                      + "></s:Body></s:Envelope>";
    const auto start = std::chrono::steady_clock::now();
    const auto result = test::runCommand(
        {"curl", "-sf", "-m", "10", "-o", "/dev/null", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
         "SOAPAction: \"" + type + "#" + action + "\"", "--data-binary", body, controlURL});
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    if (result.exitStatus != 0)
        return std::nullopt;
    return taken.count();
}

}  // namespace vistagon::bench
