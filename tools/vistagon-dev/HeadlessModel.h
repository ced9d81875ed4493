#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/TelevisionsModel.h"

namespace vistagon {
class AppCore;
}  // namespace vistagon

// The television model of `vistagon-dev model`, shared with the windows that `vistagon-dev-views` shows over it.
namespace vistagon::dev {

/// The application's own stores and settings, its media server fixed at `address`:`port`, without Cast devices.
TelevisionsModel::Storage headlessStorage(AppCore& core, const std::string& address, int port);

/// Reads the library of `folders` into the model and publishes its videos to the phone remote, as the application's
/// folder watcher does. On the model's executor.
boost::asio::awaitable<void> loadLibrary(AppCore& core, TelevisionsModel& model,
                                         std::vector<std::filesystem::path> folders);

}  // namespace vistagon::dev
