#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Platform/UserError.h"

namespace vistagon {

/// A child process could not be started: a missing program, a file that is not a program, a missing working folder.
class ChildProcessError : public UserError {
public:
    using UserError::UserError;
};

/// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int exitCode = 0;  ///< meaningful when `signal` is 0
    int signal = 0;    ///< the signal that ended the child, or 0 when it exited
    bool succeeded() const { return signal == 0 && exitCode == 0; }
    bool operator==(const ExitStatus&) const = default;
};

enum class ErrorOutput { discard, capture };

struct ChildProcessOptions {
    /// The child's whole environment; the parent's when absent.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> workingFolder;
    bool pipeInput = false;  ///< otherwise standard input is the null device
    bool pipeOutput = true;  ///< otherwise standard output is the null device
    ErrorOutput errorOutput = ErrorOutput::discard;
    /// Captured standard error keeps its first bytes up to this limit; the rest is read and dropped.
    std::size_t errorOutputLimit = 64 * 1024;
    /// Time between SIGTERM and SIGKILL when the child is ended.
    Clock::Duration terminationGrace = std::chrono::seconds(5);
};

struct ChildProcessRunOptions {
    ChildProcessOptions process;       ///< `pipeInput` and `pipeOutput` are set by `ChildProcess::run`
    std::optional<std::string> input;  ///< written to standard input, which is then closed; null device otherwise
    std::size_t outputLimit = 256 * 1024 * 1024;
    /// For the whole run; when it passes, the child is ended as by `terminate`.
    std::optional<Clock::Duration> timeout;
};

struct ChildProcessResult {
    ExitStatus status;
    std::string output;
    std::string errorOutput;
    bool timedOut = false;
    bool outputLimitReached = false;  ///< the child was ended once its output passed the limit
};

/// One child process on Asio: started from an argument vector (never a shell), fed and drained through pipes, waited
/// for asynchronously and ended with SIGTERM, then SIGKILL after a grace period on a timer. The child gets its own
/// process group, so ending it also ends what it started. Signals go through a pidfd and the child is reaped by
/// this object, so there are no zombies and no signals to a reused pid. Use from its executor only; the object must
/// outlive the operations it starts (a destroyed object's child is still ended and reaped).
class ChildProcess {
public:
    /// Starts `executable` (a path, never searched for) with `arguments` (without the program name).
    /// Throws `ChildProcessError` when it cannot start. Fork and exec happen here, synchronously (a short block).
    /// `clock` times the grace period and must outlive the child.
    ChildProcess(asio::any_io_executor executor, Clock& clock, std::filesystem::path executable,
                 std::vector<std::string> arguments, ChildProcessOptions options = {});
    /// A child still running is ended in the background (SIGTERM, SIGKILL after the grace period) and reaped.
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;

    int pid() const;

    /// Writes all of `bytes` to standard input. False when the child stopped reading (a broken pipe, never a signal).
    /// Cancelling throws `operation_aborted`; `bytes` must stay valid until it completes.
    asio::awaitable<bool> writeInput(std::string_view bytes);
    /// Closes standard input, so the child sees its end.
    void closeInput();
    /// The next bytes of standard output, at most `maximum`; empty at its end. Cancelling throws `operation_aborted`.
    asio::awaitable<std::string> readOutput(std::size_t maximum = 64 * 1024);
    /// Appends standard output to `into` until its end; false when `limit` bytes were reached first (the rest stays
    /// unread). Bytes read before a cancellation stay in `into`.
    asio::awaitable<bool> readAllOutput(std::string& into, std::size_t limit);
    /// Captured standard error so far (empty when discarded).
    std::string errorOutput() const;
    /// Waits until the child has closed standard error (returns at once when it is not captured).
    asio::awaitable<void> waitForErrorOutputEnd();

    /// Waits until the child has ended and been reaped. Cancelling the wait ends the child the same way as
    /// `requestTermination` and throws `operation_aborted`.
    asio::awaitable<ExitStatus> wait();
    /// Ends the child (SIGTERM now, SIGKILL after the grace period) and waits until it has been reaped.
    /// Returns the status at once when the child has already ended.
    asio::awaitable<ExitStatus> terminate();
    /// Starts ending the child without waiting; does nothing once it has ended or is already being ended.
    void requestTermination();
    /// The status once the child has been reaped.
    std::optional<ExitStatus> exitStatus() const;

    /// Runs a program to its end on the awaiting coroutine's executor, collecting standard output (and standard error
    /// when captured). A failing write of the input is ignored. Throws `ChildProcessError` when the program cannot
    /// start; a non-zero status is a result. Cancelling the run ends the child and throws `operation_aborted`.
    static asio::awaitable<ChildProcessResult> run(Clock& clock, std::filesystem::path executable,
                                                   std::vector<std::string> arguments,
                                                   ChildProcessRunOptions options = {});

    struct Impl;  // opaque; shared with the background work that reaps the child

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vistagon
