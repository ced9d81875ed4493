#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vistagon::dev {

/// `cast <host[:port]> status|load URL [--type T] [--title T] [--at S]|pause|resume|stop|seek S|volume N`: steers one
/// Cast receiver by hand (joining the media player it runs, launching one for a load) and prints what it plays and
/// its volume as JSON afterwards. `cast forget ID`: forgets the key remembered for a receiver (its Cast id, or
/// "host:port"), so one that was reset or replaced can be connected again.
int runCastControl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vistagon::dev
