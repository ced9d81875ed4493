#pragma once

// vistagon-dev's subcommands run in the test's own process, with the tool's command line. Tests start the tool
// itself once per subcommand; every other case runs here, which takes a fraction of a process start.

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Commands.h"
#include "tools/vistagon-dev/Subcommands.h"

namespace vistagon::test {

/// `arguments` without the program name: the subcommand first.
inline CommandResult runDevTool(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    CommandResult result;
    result.exitStatus = dev::run(arguments, out, err);
    result.standardOutput = out.str();
    result.standardError = err.str();
    return result;
}

}  // namespace vistagon::test
