#pragma once

namespace vistagon {

/// Ignores SIGPIPE for the whole process, so a write to a closed pipe or socket (a TV that hung up, a child that
/// exited) reports EPIPE instead of ending the process. Called at process start; safe to call again.
void ignoreBrokenPipeSignal();

}  // namespace vistagon
