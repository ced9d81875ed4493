#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Clock;
class TelevisionsModel;

/// "Vistagon plays MKV, MP4, MOV, AVI, and TS videos, copied DVDs, and JPEG, PNG, HEIC, and TIFF photos.": the
/// answer to files none of which plays.
std::string unsupportedFilesSentence();

/// "No TV was found. Turn on the TV and try again.".
std::string noTelevisionSentence();

/// Files opened with the application, in their order: the window comes up, files that are neither photos nor
/// videos (checked on the pool) go to the unsupported-file signals, then the rest wait for a TV and go to the only
/// one, or to "Play on Which TV?" (`pendingOpen`) when there are several. Failures end as the model's error. Runs on
/// the main executor; `state` and the model outlive it. Cancelling it ends the wait and plays nothing.
boost::asio::awaitable<void> openFiles(TelevisionsModel& model, MainWindowState& state,
                                       std::vector<std::filesystem::path> files, MainWindowServices services,
                                       CommandContext context);

/// The reachable TVs once one is there and no search runs, for at most 10 s on `clock` and the length of the one
/// search it starts itself when none runs and this computer's address is known; possibly none. Looks again every
/// 0.3 s while a search runs or the address is unknown. Runs on the main executor; cancelling it throws
/// `operation_aborted`.
boost::asio::awaitable<std::vector<Television>> waitForTelevisions(TelevisionsModel& model, Clock& clock);

}  // namespace vistagon
