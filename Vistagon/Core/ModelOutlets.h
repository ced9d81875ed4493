#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// Where the television model's watchers and loops publish what the rest of the application shows: the application's
/// status object and the library-size statistic. Called on the model's executor only; no call may wait or throw.
class ModelOutlets {
public:
    virtual ~ModelOutlets() = default;

    /// Whether a media server runs; the status object tells its observers only of a real change.
    virtual void serverRunning(bool running) = 0;
    /// Whether a command holds the model; as above.
    virtual void busy(bool busy) = 0;
    /// One "model (protocol)" description per listed TV, in list order.
    virtual void televisionModels(std::vector<std::string> descriptions) = 0;
    /// The model's last error sentence; a cleared error is not passed on.
    virtual void lastError(std::string sentence) = 0;
    /// What the status object's "refresh TVs" action runs.
    virtual void refreshTelevisions(std::function<void()> refresh) = 0;
    /// The library's size after a load, once per run.
    virtual void librarySize(std::size_t videos) = 0;
    /// What the application awaits (2 s at most) when the person quits, in place of the one set before.
    virtual void beforeQuitting(std::function<boost::asio::awaitable<void>()> hook) = 0;
};

}  // namespace vistagon
