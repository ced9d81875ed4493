#pragma once

#include <stdexcept>
#include <string>

namespace vistagon {

/// Base of every error a user may see. `what()` is one complete English sentence, ending with a full stop,
/// ready to be shown as it is (a window, an MCP tool result, a phone's message).
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vistagon
