/*
 * Turns a quickly changing video time into one still image: set stores a request, and start
 * numbers a coroutine that waits out the debounce, asks the source for bytes, decodes them and
 * publishes the result. Coroutines share the state by pointer, so one can finish after its loader
 * is gone. Cancelling and numbering work together: the first cuts a wait short, the second keeps a
 * late answer from being published.
 */
#include "Vistagon/Core/Library/FrameLoader.h"

#include <boost/system/system_error.hpp>

#include "Platform/AsyncExecutor.h"
#include "VistagonServer/Conversion/VideoFrames.h"

namespace vistagon {

struct FrameLoader::State {
    Clock& clock;
    Source source;
    Decode decode;
    Image image;
    std::function<void()> changed;
    /// Counts the loads started and cancelled; a load whose number is no longer current may not touch `image`.
    std::uint64_t current = 0;
};

namespace {

asio::awaitable<void> loadFrame(std::shared_ptr<FrameLoader::State> state, std::uint64_t load, std::string source,
                                std::int64_t seconds, std::int64_t width, Clock::Duration debounce) {
    const auto outdated = [&] { return state->current != load; };
    if (debounce > Clock::Duration::zero()) {
        try {
            co_await state->clock.sleep(debounce);
        } catch (const boost::system::system_error&) {
            // Cut short by the next request; the check below ends the load.
        }
        if (outdated())
            co_return;
    }
    std::optional<std::string> data;
    try {
        data = co_await state->source(std::move(source), seconds, width);
    } catch (const std::exception&) {
        co_return;
    }
    if (!data)
        co_return;
    auto image = state->decode(*data);
    // The number is checked again because another request may have come while the source worked.
    // Nothing suspends from here to the assignment, so on the one executor the answer still holds
    // there.
    if (!image || outdated())
        co_return;
    state->image = std::move(image);
    if (state->changed)
        state->changed();
}

}  // namespace

FrameLoader::Source FrameLoader::framesOf(VideoFrames& frames, asio::any_io_executor engine) {
    return [&frames, engine](std::string source, std::int64_t seconds, std::int64_t width) {
        return runOn(engine, frames.frame(std::move(source), seconds, width));
    };
}

FrameLoader::FrameLoader(asio::any_io_executor executor, Clock& clock, Source source, Decode decode)
    : state_(std::make_shared<State>(State{clock, std::move(source), std::move(decode), {}, {}, 0})),
      loads_(std::move(executor)) {}

// A load still suspended becomes outdated by this; it then neither stores an image nor calls
// `changed`.
FrameLoader::~FrameLoader() { ++state_->current; }

void FrameLoader::set(std::string source, std::int64_t seconds, std::int64_t width, Clock::Duration debounce) {
    auto request = Request::of(std::move(source), seconds);
    // Stored before the comparison, so a call that starts nothing still leaves its values for the
    // next start: 10 s and then 14 s are both bucket 2, and a later show asks for 14.
    seconds_ = seconds;
    width_ = width;
    debounce_ = debounce;
    if (request_ == request)
        return;
    // A frame is of its video: another one shows the placeholder until its own frame comes, or for good when none can
    // be made.
    if (request_ && request_->source != request.source && state_->image) {
        state_->image = nullptr;
        if (state_->changed)
            state_->changed();
    }
    request_ = std::move(request);
    if (shown_)
        start();
}

void FrameLoader::show() {
    shown_ = true;
    start();
}

void FrameLoader::hide() {
    shown_ = false;
    ++state_->current;
    loads_.cancelAll();
}

const FrameLoader::Image& FrameLoader::image() const { return state_->image; }

void FrameLoader::onChange(std::function<void()> changed) { state_->changed = std::move(changed); }

void FrameLoader::start() {
    if (!request_)
        return;
    const auto load = ++state_->current;
    loads_.start("frame", loadFrame(state_, load, request_->source, seconds_, width_, debounce_));
}

}  // namespace vistagon
