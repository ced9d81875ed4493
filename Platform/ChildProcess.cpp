/*
 * Runs a program as a child on an Asio executor, with its standard streams joined to pipes or the
 * null device. The constructor makes the pipes, launches the child, opens a pidfd on it and spawns
 * coroutines that outlive the public object by sharing its state: one reaps the child, another
 * drains captured standard error. The reaper publishes the exit status under the wait list's lock
 * and wakes the waiters. Ending the child sends SIGTERM and spawns a timer that sends SIGKILL
 * unless the reaper stops it first. `run` combines feeding, collecting, waiting and an optional
 * timeout.
 */
#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>

#include "Platform/AsyncDeadline.h"
#include "Platform/AsyncWaitList.h"
#include "Platform/BrokenPipe.h"
#include "Platform/FileDescriptor.h"
#include "Platform/detail/ChildProcessLaunch.h"

namespace vistagon {

namespace {

// With this token an operation hands back its error code beside its result instead of throwing, so
// end of file and broken pipes can be handled as ordinary outcomes.
constexpr auto tupled = asio::as_tuple(asio::use_awaitable);

// Turns only cancellation back into an exception. Callers interpret the remaining errors
// themselves, as the end of the output or a failed write.
void throwIfAborted(const boost::system::error_code& error) {
    if (error == asio::error::operation_aborted)
        throw boost::system::system_error(error);
}

[[noreturn]] void failToStart(const std::filesystem::path& executable) {
    throw ChildProcessError("The program “" + executable.string() + "” could not be started.");
}

// Above 2, so that moving descriptors onto 0, 1 and 2 in the child never overwrites one still to be moved.
FileDescriptor aboveStandard(int fd, const std::filesystem::path& executable) {
    FileDescriptor opened(fd);
    if (!opened)
        failToStart(executable);
    // A low number turns up when the parent itself runs with a standard stream closed: with 0
    // free, open or pipe2 returns 0.
    if (opened.get() > 2)
        return opened;
    // Takes the lowest free number from 3 up and sets close-on-exec on it, which a plain dup would
    // leave off.
    FileDescriptor moved(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved)
        failToStart(executable);
    return moved;
}

// `first` is the read end and `second` the write end, as pipe2 orders them.
std::pair<FileDescriptor, FileDescriptor> makePipe(const std::filesystem::path& executable) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        failToStart(executable);
    return {aboveStandard(ends[0], executable), aboveStandard(ends[1], executable)};
}

// `si_status` holds an exit code or a signal number depending on `si_code`: exit(3) gives {3, 0},
// a death by SIGKILL gives {0, 9}. Any other code gives {-1, 0}, which does not count as success.
ExitStatus statusFrom(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED: return {info.si_status, 0};
    case CLD_KILLED:
    case CLD_DUMPED: return {0, info.si_status};
    default: return {-1, 0};
    }
}

}  // namespace

// Must be owned by a shared_ptr: the background coroutines each hold one, so the state lasts until
// the child is reaped even if the ChildProcess is gone.
struct ChildProcess::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor executor, Clock& clock, const ChildProcessOptions& options)
        : executor(executor), clock(clock), grace(options.terminationGrace), input(executor), output(executor),
          errors(executor), errorLimit(options.errorOutputLimit), exitWatch(executor) {}

    asio::any_io_executor executor;
    Clock& clock;
    Clock::Duration grace;
    asio::writable_pipe input;
    asio::readable_pipe output;
    asio::readable_pipe errors;
    std::string errorText;
    std::size_t errorLimit;
    // Stays false when standard error is not captured, so waiting for its end finds nothing to
    // wait for.
    bool errorsOpen = false;
    int pid = -1;
    // The child's pidfd: signals go to it, and it turns readable when the child has ended.
    asio::posix::stream_descriptor exitWatch;
    std::optional<ExitStatus> status;  // under `changes`' lock
    AsyncWaitList changes;             // wakes on exit and on the end of standard error
    bool terminating = false;
    bool escalating = false;  // under `changes`' lock
    asio::cancellation_signal stopEscalation;

    // Once true it stays true, since `reap` sets the status and nothing clears it.
    bool hasEnded() const {
        const auto held = changes.lock();
        return status.has_value();
    }

    // Only while the child is unreaped: until then neither its pid nor its group id can belong to anyone else.
    void sendSignal(int signal) {
        if (hasEnded())
            return;
        // Once to each process: the group holds the child and its own children. A second copy to the child could
        // arrive after its handler ended it cleanly and restored the default action, and kill it after all.
        if (::getpgid(pid) != pid)
            ::syscall(SYS_pidfd_send_signal, exitWatch.native_handle(), signal, nullptr, 0);
        ::kill(-pid, signal);
    }

    void requestTermination() {
        if (terminating || hasEnded())
            return;
        // Set before anything is sent, so repeated requests give one SIGTERM and one grace timer.
        // It has no lock and relies on requests coming from the executor.
        terminating = true;
        sendSignal(SIGTERM);
        asio::co_spawn(executor, escalate(shared_from_this()),
                       asio::bind_cancellation_slot(stopEscalation.slot(), asio::detached));
    }

    // Boost 1.81 throws a stop that reaches a spawned coroutine before it began, or as it ends, out of the spawn
    // itself, past every handler. So the stop is sent only once this runs, and here it only ends the sleep.
    static asio::awaitable<void> escalate(std::shared_ptr<Impl> self) {
        co_await asio::this_coro::throw_if_cancelled(false);
        bool ended = false;
        {
            // Checking the status and setting the flag under one lock leaves two outcomes: the
            // child has already ended and no sleep begins, or `reap` later sees the flag and sends
            // the stop.
            const auto held = self->changes.lock();
            ended = self->status.has_value();
            self->escalating = !ended;
        }
        if (ended)
            co_return;
        co_await self->clock.sleep(self->grace);
        // When the stop cuts the sleep short, `reap` has already stored the status, so
        // `sendSignal` returns without sending anything.
        self->sendSignal(SIGKILL);
    }

    // Readiness of the pidfd is only a hint: waitid without blocking decides, so a wake-up that comes early (the
    // reactor may report one) never holds a thread of the executor until the child ends.
    static asio::awaitable<void> reap(std::shared_ptr<Impl> self) {
        // Stays as the result when waitid fails for a reason other than EINTR or the wait on the
        // pidfd fails. It is published all the same, so waiters do not hang.
        ExitStatus ended{-1, 0};
        for (;;) {
            // Zeroed on each pass because, with WNOHANG, waitid also returns 0 when the child has
            // not ended yet; only a non-zero `si_pid` shows that it was reaped.
            siginfo_t info{};
            const int result =
                ::waitid(P_PIDFD, static_cast<id_t>(self->exitWatch.native_handle()), &info, WEXITED | WNOHANG);
            if (result == 0 && info.si_pid != 0) {
                ended = statusFrom(info);
                break;
            }
            if (result != 0 && errno != EINTR)
                break;
            // After EINTR the loop asks waitid again at once, without waiting for readiness.
            if (result == 0) {
                auto [error] = co_await self->exitWatch.async_wait(asio::posix::descriptor_base::wait_read, tupled);
                if (error)
                    break;
            }
        }
        bool escalating = false;
        {
            // Storing the status and copying the flag happen in one locked step, the counterpart
            // of the check in `escalate`. The stop goes out after the lock is released, since the
            // code it wakes takes the same lock in `hasEnded`.
            const auto held = self->changes.lock();
            self->status = ended;
            escalating = self->escalating;
            self->changes.wakeAll(held);
        }
        // A spawned coroutine reacts only to terminal cancellation by default; a weaker type would
        // leave the sleep running.
        if (escalating)
            self->stopEscalation.emit(asio::cancellation_type::terminal);
    }

    // Keeps reading after the limit is reached, because a child whose error pipe fills up would
    // block in its write and might never end.
    static asio::awaitable<void> drainErrors(std::shared_ptr<Impl> self) {
        std::array<char, 4096> buffer;
        for (;;) {
            auto [error, count] = co_await self->errors.async_read_some(asio::buffer(buffer), tupled);
            // With a limit of 65536 and 65000 bytes kept, there is room for 536: a read of 4096
            // adds 536 and later reads add none. The inner min keeps the unsigned subtraction from
            // wrapping.
            const auto room = self->errorLimit - std::min(self->errorLimit, self->errorText.size());
            self->errorText.append(buffer.data(), std::min(room, count));
            // Checked after the append, so bytes delivered together with an error are kept; at end
            // of file the count is 0.
            if (error)
                break;
        }
        const auto held = self->changes.lock();
        self->errorsOpen = false;
        self->changes.wakeAll(held);
    }
};

ChildProcess::ChildProcess(asio::any_io_executor executor, Clock& clock, std::filesystem::path executable,
                           std::vector<std::string> arguments, ChildProcessOptions options)
    : impl_(std::make_shared<Impl>(executor, clock, options)) {
    // Without this, writing to a child that has closed its input would raise SIGPIPE, whose
    // default action ends the parent. Ignored, the write fails with an error that `writeInput`
    // reports as false.
    if (options.pipeInput)
        ignoreBrokenPipeSignal();
    // The child's ends are closed in the parent as soon as the child has them.
    FileDescriptor nullDevice = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC), executable);
    std::optional<std::pair<FileDescriptor, FileDescriptor>> inputPipe, outputPipe, errorPipe;
    if (options.pipeInput)
        inputPipe.emplace(makePipe(executable));
    if (options.pipeOutput)
        outputPipe.emplace(makePipe(executable));
    if (options.errorOutput == ErrorOutput::capture)
        errorPipe.emplace(makePipe(executable));
    // The child reads from its input pipe and writes to the other two, hence `first` for input and
    // `second` for the rest. The null device is opened for reading and writing, so one descriptor
    // can stand in for all three.
    const detail::ChildDescriptors descriptors{inputPipe ? inputPipe->first.get() : nullDevice.get(),
                                               outputPipe ? outputPipe->second.get() : nullDevice.get(),
                                               errorPipe ? errorPipe->second.get() : nullDevice.get()};

    // Throws before any coroutine is spawned, so a failed launch leaves no background work behind.
    impl_->pid = detail::launchChild(executable, arguments, options, descriptors);
    // Opened before anything could reap the child, so it names this child for good.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, impl_->pid, 0));
    // Without a pidfd the child could be neither watched nor reaped later, so it is killed and
    // reaped here. The blocking waitpid is short because SIGKILL cannot be caught.
    if (pidfd < 0) {
        ::kill(impl_->pid, SIGKILL);
        ::waitpid(impl_->pid, nullptr, 0);
        failToStart(executable);
    }
    impl_->exitWatch.assign(pidfd);
    // An Asio pipe owns and closes the descriptor assigned to it, so each one is released from its
    // FileDescriptor first.
    if (inputPipe)
        impl_->input.assign(inputPipe->second.release());
    if (outputPipe)
        impl_->output.assign(outputPipe->first.release());
    if (errorPipe) {
        impl_->errors.assign(errorPipe->first.release());
        // Set before the drain is spawned: set later, it could overwrite the drain's own false and
        // leave waiters stuck.
        impl_->errorsOpen = true;
        asio::co_spawn(executor, Impl::drainErrors(impl_), asio::detached);
    }
    asio::co_spawn(executor, Impl::reap(impl_), asio::detached);
}

ChildProcess::~ChildProcess() {
    // A moved-from object has no state and no child to end.
    if (!impl_)
        return;
    boost::system::error_code ignored;
    // Closing the pipes aborts pending reads and writes, which also finishes `drainErrors`. `reap`
    // waits on the pidfd instead, so it carries on and collects the child.
    impl_->input.close(ignored);
    impl_->output.close(ignored);
    impl_->errors.close(ignored);
    impl_->requestTermination();
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

int ChildProcess::pid() const { return impl_->pid; }

asio::awaitable<bool> ChildProcess::writeInput(std::string_view bytes) {
    auto [error, written] = co_await asio::async_write(impl_->input, asio::buffer(bytes.data(), bytes.size()), tupled);
    throwIfAborted(error);
    // Any error other than cancellation gives false, and part of the bytes may have been written
    // by then.
    co_return !error;
}

void ChildProcess::closeInput() {
    boost::system::error_code ignored;
    impl_->input.close(ignored);
}

asio::awaitable<std::string> ChildProcess::readOutput(std::size_t maximum) {
    if (!impl_->output.is_open())
        throw std::logic_error("the child's standard output is not a pipe");
    // A maximum of 0 becomes 1, because a read of no bytes would return an empty string, which
    // callers take for the end of the output.
    std::string bytes(std::max<std::size_t>(maximum, 1), '\0');
    auto [error, count] = co_await impl_->output.async_read_some(asio::buffer(bytes), tupled);
    throwIfAborted(error);
    // At end of file the count is 0, so the result is empty; read errors other than cancellation
    // also pass as the end.
    bytes.resize(count);
    co_return bytes;
}

asio::awaitable<bool> ChildProcess::readAllOutput(std::string& into, std::size_t limit) {
    for (;;) {
        // Whatever `into` held before the call counts towards the limit. Output of exactly `limit`
        // bytes also gives false, as the end has not been seen yet.
        if (into.size() >= limit)
            co_return false;
        // With a limit of 100000 and an empty `into`, the first read asks for 65536 bytes; if it
        // is filled, the next asks for 34464, so the limit is never passed.
        const auto chunk = co_await readOutput(std::min<std::size_t>(limit - into.size(), 64 * 1024));
        if (chunk.empty())
            co_return true;
        into += chunk;
    }
}

std::string ChildProcess::errorOutput() const { return impl_->errorText; }

asio::awaitable<void> ChildProcess::waitForErrorOutputEnd() {
    // The coroutine keeps its own share of the state, so the raw pointer in the condition stays
    // valid while it is suspended. The condition says when to go on waiting, not when to stop.
    auto impl = impl_;
    const std::function<bool()> open = [raw = impl.get()] { return raw->errorsOpen; };
    co_await impl->changes.wait(open);
}

asio::awaitable<ExitStatus> ChildProcess::wait() {
    auto impl = impl_;
    bool cancelled = false;
    try {
        const std::function<bool()> running = [raw = impl.get()] { return !raw->status; };
        co_await impl->changes.wait(running);
    } catch (const boost::system::system_error& error) {
        if (error.code() != asio::error::operation_aborted)
            throw;
        cancelled = true;
    }
    if (cancelled) {
        // Only starts the ending: the exception goes out without waiting for the child, which
        // `escalate` and `reap` finish in the background.
        impl->requestTermination();
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    const auto held = impl->changes.lock();
    co_return *impl->status;
}

asio::awaitable<ExitStatus> ChildProcess::terminate() {
    auto impl = impl_;
    // Does nothing if the child has ended or is already being ended, so this also serves after a
    // cancelled `wait`; it then just waits for the reaper.
    impl->requestTermination();
    const std::function<bool()> running = [raw = impl.get()] { return !raw->status; };
    co_await impl->changes.wait(running);
    const auto held = impl->changes.lock();
    co_return *impl->status;
}

void ChildProcess::requestTermination() { impl_->requestTermination(); }

std::optional<ExitStatus> ChildProcess::exitStatus() const {
    const auto held = impl_->changes.lock();
    return impl_->status;
}

namespace {

asio::awaitable<void> feedInput(ChildProcess& child, const std::optional<std::string>& input) {
    if (input)
        co_await child.writeInput(*input);  // a child that stops reading early is not a failure of the run
    // A child that reads to the end of its input would wait forever without this. When no input
    // was given, the pipe was never opened and the close has no effect.
    child.closeInput();
}

asio::awaitable<void> collectOutput(ChildProcess& child, ChildProcessResult& result, std::size_t limit) {
    // A named result: g++ 12 miscompiles co_await inside a condition.
    const bool whole = co_await child.readAllOutput(result.output, limit);
    if (!whole) {
        result.outputLimitReached = true;
        // Nobody reads the output from here on, so a child still writing would block on a full
        // pipe. The run then goes on to wait for its status as usual.
        child.requestTermination();
    }
}

asio::awaitable<void> collect(ChildProcess& child, const ChildProcessRunOptions& options, ChildProcessResult& result) {
    using namespace asio::experimental::awaitable_operators;
    // Both sides run at the same time: if all input were written first, a child that answers as it
    // reads could fill its output pipe and stop reading, leaving both stuck.
    co_await (feedInput(child, options.input) && collectOutput(child, result, options.outputLimit));
    // The child can be reaped before its last error bytes are read, so the drain is awaited as
    // well, or `errorOutput` could be cut short.
    co_await child.waitForErrorOutputEnd();
    result.status = co_await child.wait();
}

}  // namespace

asio::awaitable<ChildProcessResult> ChildProcess::run(Clock& clock, std::filesystem::path executable,
                                                      std::vector<std::string> arguments,
                                                      ChildProcessRunOptions options) {
    // Overrides what the caller set: the input pipe exists only when there is input, and the
    // output is always collected.
    options.process.pipeInput = options.input.has_value();
    options.process.pipeOutput = true;
    const auto executor = co_await asio::this_coro::executor;
    // Lives in this coroutine's frame, so an exception or a cancellation destroys it, and its
    // destructor ends the child.
    ChildProcess child(executor, clock, std::move(executable), std::move(arguments), options.process);
    ChildProcessResult result;
    if (options.timeout) {
        const auto outcome = co_await withDeadline(clock, *options.timeout, collect(child, options, result));
        if (timedOut(outcome)) {
            result.timedOut = true;
            // Waits until the child is reaped, so the result carries its real status. Output read
            // before the timeout stays in `result`, which `collect` fills by reference.
            result.status = co_await child.terminate();
        }
    } else {
        co_await collect(child, options, result);
    }
    result.errorOutput = child.errorOutput();
    co_return result;
}

}  // namespace vistagon
