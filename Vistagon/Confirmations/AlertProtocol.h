#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon {

/// What the alert program and the prompt that starts it say to each other: the request as one line of JSON on the
/// program's standard input, the answer as one line ("0", "1" or "2") on its standard output.
struct AlertProtocol {
    static std::string requestLine(const ConfirmationRequest& request) {
        nlohmann::json object = {{"title", request.title}, {"message", request.message}, {"allow", request.allow}};
        if (request.alternative)
            object["alternative"] = *request.alternative;
        // The texts are shown as they are; a byte that is not UTF-8 cannot travel in JSON and is shown as U+FFFD.
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }

    /// The request of a line; none when it is not one.
    static std::optional<ConfirmationRequest> request(std::string_view line) {
        const auto object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object())
            return std::nullopt;
        const auto text = [&object](const char* key) -> std::optional<std::string> {
            const auto found = object.find(key);
            if (found == object.end() || !found->is_string())
                return std::nullopt;
            return found->get<std::string>();
        };
        auto title = text("title");
        auto message = text("message");
        auto allow = text("allow");
        if (!title || !message || !allow)
            return std::nullopt;
        return ConfirmationRequest{std::move(*title), std::move(*message), std::move(*allow), text("alternative")};
    }

    static std::string answerLine(ConfirmationAnswer answer) { return std::to_string(static_cast<int>(answer)) + "\n"; }

    /// The answer of the program's whole output; anything but an allow is a refusal.
    static ConfirmationAnswer answer(std::string_view output) {
        if (output == answerLine(ConfirmationAnswer::allowed))
            return ConfirmationAnswer::allowed;
        if (output == answerLine(ConfirmationAnswer::alternative))
            return ConfirmationAnswer::alternative;
        return ConfirmationAnswer::declined;
    }
};

}  // namespace vistagon
