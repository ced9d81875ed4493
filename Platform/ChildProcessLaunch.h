#pragma once

// Internal to ChildProcess: starting a child with Boost.Process v2.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
// Boost 1.81's Boost.Process v2 with BOOST_PROCESS_USE_STD_FS still names boost::optional and Boost's type traits
// without including them.
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>
#include <boost/process/v2/process.hpp>

#include "Platform/ChildProcess.h"

namespace vistagon::detail {

/// The descriptors that become the child's standard input, output and error (all close-on-exec in the parent).
struct ChildDescriptors {
    int input = -1;
    int output = -1;
    int error = -1;
};

/// Starts the child with its own process group, default signal handling and only the three standard descriptors.
/// Throws `ChildProcessError` with one sentence when it cannot start; never leaves a zombie behind.
boost::process::v2::process launchChild(const asio::any_io_executor& executor,
                                        const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const ChildProcessOptions& options, const ChildDescriptors& descriptors);

}  // namespace vistagon::detail
