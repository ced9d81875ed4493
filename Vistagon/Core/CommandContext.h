#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// What a front end that must answer its user learns of a model command: the sentence the model reported for it.
/// A fresh outcome has no error.
struct CommandOutcome {
    std::optional<std::string> error;
};

/// What started an action, as the usage statistics name it.
enum class CommandOrigin { window, finder, phone, shortcuts, nowPlaying, automatic };

/// "window", "finder", "phone", "shortcuts", "nowPlaying", "automatic".
std::string_view rawValue(CommandOrigin origin);

/// Handed down every model command in place of task-local values: where the command came from, and the outcome it
/// fills when the front end bound one. Copies share the outcome, so a command's nested steps fill the caller's.
struct CommandContext {
    CommandOrigin origin = CommandOrigin::window;
    /// Absent: nobody waits for a sentence (a window, whose error line shows the model's `error`).
    std::shared_ptr<CommandOutcome> outcome;

    /// A context with a fresh outcome bound, for a front end that reads its `error` afterwards.
    static CommandContext bound(CommandOrigin origin) { return {origin, std::make_shared<CommandOutcome>()}; }
};

}  // namespace vistagon
