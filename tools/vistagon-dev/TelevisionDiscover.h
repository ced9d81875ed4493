#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vistagon::dev {

/// `tv discover [--address A]`: the UPnP TVs that answer an SSDP search from this machine's address A (by default
/// the address the media server would take), as a JSON array in the order they answered.
int runTelevisionDiscover(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vistagon::dev
