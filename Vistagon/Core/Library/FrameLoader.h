#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"

namespace vistagon {

class VideoFrames;

/// The still frame a view shows of a video at a time whose value changes quickly: a load is identified only by the
/// source and the time's 5-second bucket, waits for the time to rest (the debounce), is cancelled by the next one,
/// and a frame stays shown until a newer one of the same source has arrived and decoded; another source shows none
/// until its own. Lives on one executor, where every member is called and the loads run.
class FrameLoader {
public:
    /// A decoded frame, of the type the view draws (the loader only keeps and hands it on).
    using Image = std::shared_ptr<const void>;
    /// The frame cache: JPEG bytes of `source` at `seconds` and `width`, or nothing when no frame can be made.
    using Source = std::function<asio::awaitable<std::optional<std::string>>(std::string source, std::int64_t seconds,
                                                                             std::int64_t width)>;
    /// The view's decoder; null for data that is no picture.
    using Decode = std::function<Image(const std::string& data)>;

    /// The identity of one load.
    struct Request {
        std::string source;
        /// The seconds divided by 5, the remainder dropped: 0…4 and −4…−1 give 0.
        std::int64_t bucket = 0;

        static Request of(std::string source, std::int64_t seconds) { return {std::move(source), seconds / 5}; }
        bool operator==(const Request&) const = default;
    };

    /// The application's frame cache as a source: each request runs on `engine`, and the answer comes back to the
    /// loader's executor. `frames` outlives every loader that uses it.
    static Source framesOf(VideoFrames& frames, asio::any_io_executor engine);

    /// Loads on `executor`, waits on `clock`; both outlive the loader.
    FrameLoader(asio::any_io_executor executor, Clock& clock, Source source, Decode decode);
    /// Cancels the running load; a frame it is still waiting for is dropped when it comes.
    ~FrameLoader();
    FrameLoader(const FrameLoader&) = delete;
    FrameLoader& operator=(const FrameLoader&) = delete;

    /// The view's inputs. While shown, another request cancels the running load and starts a new one; a time in the
    /// same bucket, another width or another debounce start nothing. The frame is asked at the exact seconds.
    void set(std::string source, std::int64_t seconds, std::int64_t width, Clock::Duration debounce);
    /// The view came on screen: a load of the current request starts (after the debounce, when there is one).
    void show();
    /// The view left the screen: the running load is cancelled; the frame stays.
    void hide();

    /// The last frame decoded; null until the first.
    const Image& image() const;
    /// Called on the executor each time `image` changes.
    void onChange(std::function<void()> changed);

    struct State;  // shared with the running load, which may outlive the loader

private:
    void start();

    std::shared_ptr<State> state_;
    NamedTasks loads_;
    std::optional<Request> request_;
    std::int64_t seconds_ = 0;
    std::int64_t width_ = 0;
    Clock::Duration debounce_{};
    bool shown_ = false;
};

}  // namespace vistagon
