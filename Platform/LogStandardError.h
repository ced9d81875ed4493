#pragma once

#include <string_view>

// Kept apart from Log.h, which nearly every file includes: only a program's entry and the server's log hook need it.
namespace vistagon::logging {

/// Writes every later record to standard error even when a journal listens: for a program started by hand or by a
/// test, whose standard error is where its reader looks.
void preferStandardError();

/// Whether records go to the journal (it is reachable and standard error is not preferred); otherwise they go to
/// standard error.
bool recordsGoToJournal();

/// Waits until every record logged so far is written. Records below `LogLevel::error` are written on the log's own
/// thread, in order; errors and faults are written at once, after those.
void flush();

/// Writes one line and a line feed to standard error in one write, so lines of different threads stay apart.
void writeStandardErrorLine(std::string_view line);

}  // namespace vistagon::logging
