#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vistagon::dev {

/// `tv <description-url> state|volume N|mute 0|1|pause|resume|stop|seek S`: steers the first TV of a device
/// description and prints its playback sample (and volume, when it has one) as JSON afterwards. S is seconds or
/// a typed time ("1:02:03").
int runTelevisionControl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vistagon::dev
