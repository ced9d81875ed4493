#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon {

class Clock;

/// The desktop alert in a process of its own: each request starts the alert program (`QtConfirmationAlert`), hands
/// it the request and reads its answer. Qt ends a process whose display connection breaks, and a display can go
/// away at any moment; here that ends only the alert program, and whatever ends it without an answer (no display
/// that can show a window, a display lost while the alert is open, a crash) is a refusal. The session goes on.
class AlertProcessPrompt : public ConfirmationPrompt {
public:
    /// `clock` times the end of a program that does not go when asked; it must outlive the prompt.
    AlertProcessPrompt(std::filesystem::path program, Clock& clock);
    ~AlertProcessPrompt() override;

    /// The alert program installed beside this executable, among its helpers; none when it is missing.
    static std::optional<std::filesystem::path> installedProgram();

    boost::asio::awaitable<ConfirmationAnswer> ask(ConfirmationRequest request) override;
    void dismiss() override;

private:
    struct State;

    boost::asio::awaitable<ConfirmationAnswer> run(ConfirmationRequest request);

    std::filesystem::path program_;
    Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
