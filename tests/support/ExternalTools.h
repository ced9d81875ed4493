#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Commands.h"

namespace vistagon::test {

/// A media fixture made once per test process by ffmpeg: `ffmpeg -nostdin -y -v error <arguments> <output>`, where the
/// output is `name` inside a process-wide fixture folder. Later calls with the same name return the same file. Fails
/// the test on error.
std::filesystem::path ffmpegFixture(const std::string& name, const std::vector<std::string>& arguments);

/// A copied DVD at `disc` (a folder that holds VIDEO_TS), made by dvdauthor from a one-second PAL clip. Fails the
/// test on error.
void authorDisc(const std::filesystem::path& disc);

/// The process-wide folder that fixtures are made in (removed at exit).
std::filesystem::path fixtureFolder();

}  // namespace vistagon::test
