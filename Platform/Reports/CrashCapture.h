#pragma once

#include <filesystem>

// Crash capture: when this process dies of a fatal signal or an uncaught exception, what it was doing is written,
// async-signal-safe, into a record file made in advance, and the signal is raised again so the process still ends
// as it would have. The next start reads the record (CrashRecord) and reports it.
namespace vistagon::CrashCapture {

/// The name every record file ends with.
inline constexpr std::string_view recordExtension = ".crash";

/// "<data home>/Vistagon/Crashes".
std::filesystem::path defaultFolder();

/// Makes this run's record in `folder` (a new file "<UUID>.crash", mode 0600, O_EXCL, the folder 0700), holds its
/// lock for the life of the process, and installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
/// SIGSYS and std::terminate. The empty record is removed when the process exits normally. Once per process: later
/// calls do nothing. Throws `UserError` when the record cannot be made.
void install(const std::filesystem::path& folder);

/// This run's record; empty before `install`.
std::filesystem::path currentRecord();

}  // namespace vistagon::CrashCapture
