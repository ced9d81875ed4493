#pragma once

// Internal to ChildProcess: starting a child.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/ChildProcess.h"

namespace vistagon::detail {

/// The descriptors that become the child's standard input, output and error (all close-on-exec in the parent).
struct ChildDescriptors {
    int input = -1;
    int output = -1;
    int error = -1;
};

/// Starts the child with its own process group, default signal handling and only the three standard descriptors.
/// Returns the child's pid, which the caller must reap. Throws `ChildProcessError` with one sentence when it cannot
/// start (then there is no child).
pid_t launchChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                  const ChildProcessOptions& options, const ChildDescriptors& descriptors);

}  // namespace vistagon::detail
