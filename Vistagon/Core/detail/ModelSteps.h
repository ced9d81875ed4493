#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include "VistagonServer/Television/Television.h"

// Small steps that several of the model's command files take.
namespace vistagon::detail {

/// Whether the running command was cancelled while it waited.
inline bool cancelledNow(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

/// A TV's playback, asked through a copy of the TV that the sampling task owns.
inline boost::asio::awaitable<TelevisionPlayback> sample(Television television) {
    co_return co_await television.playback();
}

}  // namespace vistagon::detail
