#include "Vistagon/Confirmations/AlertProcessPrompt.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Vistagon/Confirmations/AlertProtocol.h"

namespace vistagon {

namespace asio = boost::asio;

struct AlertProcessPrompt::State {
    std::mutex lock;
    bool dismissed = false;
    bool asking = false;
    // The open alert's program and the executor it runs on; set and cleared there, used by `dismiss` from any
    // thread to end it.
    ChildProcess* open = nullptr;
    std::optional<asio::any_io_executor> executor;
};

AlertProcessPrompt::AlertProcessPrompt(std::filesystem::path program, Clock& clock)
    : program_(std::move(program)), clock_(clock), state_(std::make_shared<State>()) {}

AlertProcessPrompt::~AlertProcessPrompt() = default;

std::optional<std::filesystem::path> AlertProcessPrompt::installedProgram() {
    std::error_code failed;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return std::nullopt;
    auto program = executable.parent_path() / "Helpers" / "VistagonAlert";
    if (!std::filesystem::is_regular_file(program, failed) || ::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    return program;
}

std::unique_ptr<ConfirmationPrompt> ConfirmationPrompt::forThisComputer() {
    // Whether a display can show the alert is decided by the alert program, anew for each question.
    if (auto program = AlertProcessPrompt::installedProgram())
        return std::make_unique<AlertProcessPrompt>(std::move(*program), SystemClock::shared());
    return std::make_unique<DecliningConfirmationPrompt>();
}

asio::awaitable<ConfirmationAnswer> AlertProcessPrompt::ask(ConfirmationRequest request) {
    {
        const std::lock_guard held(state_->lock);
        // One alert at a time: a second request while one is open is a refusal, never a stacked alert.
        if (state_->dismissed || state_->asking)
            co_return ConfirmationAnswer::declined;
        state_->asking = true;
    }
    auto answer = ConfirmationAnswer::declined;
    try {
        answer = co_await run(std::move(request));
    } catch (const std::exception&) {
        // The program could not be started or talked to: nobody was asked.
    }
    const std::lock_guard held(state_->lock);
    state_->asking = false;
    co_return answer;
}

asio::awaitable<ConfirmationAnswer> AlertProcessPrompt::run(ConfirmationRequest request) {
    const auto executor = co_await asio::this_coro::executor;
    ChildProcessOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    // What Qt says of a missing display or plugin is of no use to the client; the answer alone counts.
    options.errorOutput = ErrorOutput::discard;
    options.terminationGrace = std::chrono::seconds(2);
    ChildProcess program(executor, clock_, program_, {}, std::move(options));
    {
        const std::lock_guard held(state_->lock);
        state_->open = &program;
        state_->executor = executor;
        if (state_->dismissed)
            program.requestTermination();
    }
    // Standard input stays open while the alert is up: its end (this process gone) closes the alert.
    std::string output;
    const std::string line = AlertProtocol::requestLine(request);
    std::exception_ptr failure;
    try {
        if (co_await program.writeInput(line))
            co_await program.readAllOutput(output, 64);
    } catch (...) {
        failure = std::current_exception();
    }
    // Ended if it has not ended by itself. Its exit status does not count: a program that answered and then failed
    // to end cleanly still answered, and one that ended without answering declined.
    co_await program.terminate();
    {
        const std::lock_guard held(state_->lock);
        state_->open = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return AlertProtocol::answer(output);
}

void AlertProcessPrompt::dismiss() {
    const std::lock_guard held(state_->lock);
    state_->dismissed = true;
    if (state_->open == nullptr || !state_->executor)
        return;
    // The program belongs to its executor; the alert it shows goes with it.
    asio::post(*state_->executor, [state = state_] {
        const std::lock_guard held(state->lock);
        if (state->open != nullptr)
            state->open->requestTermination();
    });
}

}  // namespace vistagon
