#pragma once

// Kept apart from Log.h, which nearly every file includes: only a program's entry needs it.
namespace vistagon::logging {

/// Writes every later record to standard error even when a journal listens: for a program started by hand or by a
/// test, whose standard error is where its reader looks.
void preferStandardError();

}  // namespace vistagon::logging
