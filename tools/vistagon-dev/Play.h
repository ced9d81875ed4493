#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vistagon::dev {

/// `play FOLDER FILE --tv <description-url> [--seek S] [--address A] [--port P]`: serves FOLDER, plays FILE on the
/// first TV of the description as the application does (stop, set, play, confirm, resume), seeks to S when given,
/// then prints the TV's samples and the saved position every 5 s, and finished videos, until interrupted.
int play(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vistagon::dev
