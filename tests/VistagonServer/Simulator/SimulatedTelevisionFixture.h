#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpClient.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHttp.h"

// A simulated TV on 127.0.0.1 driven over HTTP, beside a small media server of the test's own that records what
// the TV asked for.
namespace vistagon::simulator::test {

/// One file the stand-in media server serves under "/media/<name>".
struct ServedFile {
    ServedFile(std::string bytes, std::string contentType = "video/x-matroska", std::optional<unsigned> status = {},
               bool sendsContentRange = true, bool held = false)
        : bytes(std::move(bytes)), contentType(std::move(contentType)), status(status),
          sendsContentRange(sendsContentRange), held(held) {}

    std::string bytes;
    std::string contentType;
    /// Answer with this status and the whole body instead of ranges (404, or 200 to a ranged request).
    std::optional<unsigned> status;
    bool sendsContentRange;
    /// Wait until `release()` before answering.
    bool held;
};

/// What the stand-in received for one media request.
struct ReceivedRequest {
    std::string path;
    std::optional<std::string> range;
    std::optional<std::string> userAgent;
    std::optional<std::string> contentFeatures;
};

class MediaStandIn {
public:
    MediaStandIn();
    ~MediaStandIn();
    void serve(const std::string& name, ServedFile file);
    std::string url(const std::string& name) const;
    std::vector<ReceivedRequest> received() const;
    /// Ends the wait of every held answer.
    void release() { released_ = true; }
    /// Answers for "/content/control": the body to send back for a Browse, and the status.
    void answerBrowse(unsigned status, std::string body);
    std::string lastBrowseBody() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool>& released_;
    std::unique_ptr<vistagon::test::LoopbackHttpServer> server_;
};

/// Runs an io_context on a thread of its own, so the test can block on HTTP requests meanwhile.
class TelevisionLoop {
public:
    TelevisionLoop();
    ~TelevisionLoop();
    boost::asio::io_context& context() { return context_; }
    /// Runs `operation` on the loop and waits for it.
    template <typename T>
    T await(boost::asio::awaitable<T> operation);

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

/// A SOAP answer as the test reads it.
struct Soap {
    int status = 0;
    std::string body;
    /// The text of the first element of that local name in the body.
    std::optional<std::string> value(std::string_view name) const;
};

/// A control request: `arguments` are XML text put inside the action element as they are.
HttpClientRequest soapRequest(const SimulatedTelevision& television, const std::string& action,
                              const std::string& arguments = {}, const std::string& service = "AVTransport");
Soap send(HttpClientRequest request);
Soap soap(const SimulatedTelevision& television, const std::string& action, const std::string& arguments = {},
          const std::string& service = "AVTransport");
/// The same, answered on a thread of its own (for answers that wait on the test clock).
std::future<Soap> soapLater(const SimulatedTelevision& television, const std::string& action,
                            const std::string& arguments = {});

/// DIDL-Lite of one video item, XML-escaped for a CurrentURIMetaData argument; `extra` goes inside the item.
std::string videoMetadata(const std::string& url, const std::string& duration = {}, const std::string& extra = {},
                          const std::string& upnpClass = "object.item.videoItem");
/// "<CurrentURI>…</CurrentURI><CurrentURIMetaData>…</CurrentURIMetaData>" with the URL escaped.
std::string uriArguments(const std::string& url, const std::string& escapedMetadata);

using vistagon::test::eventually;

class SimulatedTelevisionTest : public testing::Test {
protected:
    /// A TV named "Living Room" on the test clock; `adjust` changes the settings first.
    std::shared_ptr<SimulatedTelevision>
    startTelevision(const std::function<void(SimulatedTelevision::Settings&)>& adjust = {});
    void TearDown() override;
    std::vector<std::string> logLines() const;

    vistagon::test::ManualClock clock;
    MediaStandIn media;
    TelevisionLoop loop;
    std::shared_ptr<SimulatedTelevision> television;

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

template <typename T>
T TelevisionLoop::await(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(context_, std::move(operation), boost::asio::use_future).get();
}

}  // namespace vistagon::simulator::test
