#include "Vistagon/Core/ModelTask.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

namespace vistagon {

namespace asio = boost::asio;

struct ModelTask::State {
    asio::cancellation_signal signal;
    bool finished = false;
};

ModelTask ModelTask::start(asio::any_io_executor executor, asio::awaitable<void> task) {
    auto state = std::make_shared<State>();
    asio::co_spawn(
        std::move(executor), std::move(task),
        asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) { state->finished = true; }));
    return ModelTask(std::move(state));
}

void ModelTask::cancel() const {
    if (state_ && !state_->finished)
        state_->signal.emit(asio::cancellation_type::terminal);
}

bool ModelTask::finished() const { return !state_ || state_->finished; }

}  // namespace vistagon
