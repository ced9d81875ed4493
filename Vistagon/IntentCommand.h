#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "Platform/SessionBus.h"

namespace vistagon {

/// "Vistagon --intent VERB …": one intent sent to the running application on the session bus (which starts it when
/// it does not run), its sentence printed. The verbs:
///   play [FILE] | continue | next | pause | stop | volume LEVEL | sleep [CHOICE] | videos [WORDS…]
/// each optionally followed by "--notify", which also shows the sentence as a desktop notification.
namespace IntentCommand {

/// The exit statuses: the sentence on standard output; a failure's sentence on standard error; a command line that
/// names no intent (nothing sent); no application to answer.
inline constexpr int succeeded = 0;
inline constexpr int failed = 1;
inline constexpr int usageError = 64;
inline constexpr int unavailable = 69;

/// What a valid command line asks of the application.
struct Request {
    enum class Answer {
        /// The intent's sentence.
        sentence,
        /// A list of videos.
        videos,
        /// First the chooser's video, then the sentence of playing it.
        chosenVideo,
    };

    std::string member;
    std::vector<SessionBus::Argument> arguments;
    Answer answer = Answer::sentence;
    bool notify = false;

    bool operator==(const Request&) const = default;
};

/// Why a command line asks for nothing: a "Provide…" or "Choose…" sentence.
struct UsageError {
    std::string sentence;
    bool notify = false;

    bool operator==(const UsageError&) const = default;
};

/// The request of the words after "--intent". A file to play is taken from `currentFolder` when relative and sent
/// byte for byte (`Paths::storedText`); "sleep" alone is "thirty".
std::variant<Request, UsageError> parse(const std::vector<std::string>& words,
                                        const std::filesystem::path& currentFolder);

/// Parses, sends the request on `bus` and prints the outcome to `out` (a sentence, or one line per video: its file,
/// title and folder, tab-separated) or `err`; posts it as a notification when asked. Returns the exit status.
int run(const std::vector<std::string>& words, const std::filesystem::path& currentFolder, SessionBus& bus,
        std::ostream& out, std::ostream& err);

}  // namespace IntentCommand

}  // namespace vistagon
