#pragma once

#include <string>
#include <vector>

namespace vistagon::dev {

/// `vistagon-dev probe FILE [--cues]`: prints the file's header as the media readers see it, as JSON.
int probe(const std::vector<std::string>& arguments);

}  // namespace vistagon::dev
