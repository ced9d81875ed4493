#pragma once

#include "Platform/Log.h"

namespace vistagon::remote {

/// The listening logger: subsystem "app.norvedal.vistagon", category "Listening". Safe from any thread.
namespace ListeningLog {
const Logger& logger();
}  // namespace ListeningLog

}  // namespace vistagon::remote
