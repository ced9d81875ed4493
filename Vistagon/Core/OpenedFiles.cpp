/*
 * Picks file paths out of launch arguments and passes received files on in batches after a quiet
 * period. receive() appends to the pending list and replaces the running wait with a new one; the
 * wait that survives calls deliver(). Without a handler the files stay pending until install()
 * posts them. The current Delivery object marks which wait counts, so a completion that finds
 * another in its place does nothing.
 */
#include "Vistagon/Core/OpenedFiles.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Clock.h"
#include "Platform/Paths.h"

namespace vistagon {

struct OpenedFiles::Delivery {
    asio::cancellation_signal cancel;
};

OpenedFiles::OpenedFiles(asio::any_io_executor main, Clock& clock) : main_(std::move(main)), clock_(clock) {}

OpenedFiles::~OpenedFiles() {
    if (delivery_)
        delivery_->cancel.emit(asio::cancellation_type::terminal);
}

std::vector<std::filesystem::path> OpenedFiles::files(const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> files;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument.starts_with('-')) {
            // "-key value" is a launch value, as the settings read it; "--flag" stands alone.
            if (!argument.starts_with("--"))
                ++index;
            continue;
        }
        if (Paths::isFileURL(argument)) {
            auto path = Paths::fromStoredText(argument);
            if (path.is_absolute())
                files.push_back(std::move(path));
        } else if (argument.starts_with('/')) {
            files.emplace_back(argument);
        }
    }
    return files;
}

void OpenedFiles::receive(std::vector<std::filesystem::path> files) {
    if (files.empty())
        return;
    pending_.insert(pending_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    if (delivery_)
        delivery_->cancel.emit(asio::cancellation_type::terminal);
    // A new object for each wait: its address tells the completion handler whether it is still
    // current, and the handler's copy keeps the cancellation signal alive while the wait uses its
    // slot.
    auto delivery = std::make_shared<Delivery>();
    delivery_ = delivery;
    // Counted from this call, not from when the task first runs.
    auto wait = [](Clock& clock, Clock::Instant deadline) -> asio::awaitable<void> {
        co_await clock.sleepUntil(deadline);
    };
    asio::co_spawn(main_, wait(clock_, clock_.now() + gatheringDelay),
                   asio::bind_cancellation_slot(delivery->cancel.slot(), [this, alive = std::weak_ptr(alive_),
                                                                          delivery](std::exception_ptr error) {
                       // A wait replaced by a later one ends without delivering, even when its sleep was
                       // already over as it was cancelled; so does one of an object that went.
                       if (error || !alive.lock() || delivery_ != delivery)
                           return;
                       // Cleared first, so a receive() made by the handler finds no wait to cancel
                       // and starts its own.
                       delivery_.reset();
                       deliver();
                   }));
}

void OpenedFiles::deliver() {
    if (!handler_ || pending_.empty())
        return;
    // Taken out before the call, so files received during it go into an empty list.
    auto files = std::move(pending_);
    pending_.clear();
    handler_(std::move(files));
}

void OpenedFiles::install(Handler handler) {
    handler_ = std::move(handler);
    if (pending_.empty())
        return;
    auto files = std::move(pending_);
    pending_.clear();
    // The task owns copies of the handler and the files, so it does not need this object. A wait
    // still running then finds nothing pending and delivers nothing.
    asio::post(main_, [handler = handler_, files = std::move(files)]() mutable { handler(std::move(files)); });
}

}  // namespace vistagon
