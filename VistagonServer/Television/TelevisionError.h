#pragma once

#include <string>

#include "Platform/UserError.h"

namespace vistagon {

/// The error of all television control.
class TelevisionError : public UserError {
public:
    enum class Kind { rejected, fault, invalidAddress, notFound };

    /// The television did not complete `step` (an action name, or a step of ours such as "Resume").
    static TelevisionError rejected(std::string step);
    /// The television answered with a UPnP error; the code is kept as received, blanks included.
    static TelevisionError fault(std::string action, std::string code, std::string description);
    static TelevisionError invalidAddress();
    static TelevisionError notFound();

    Kind kind() const { return kind_; }
    /// The step of `rejected`, the action of `fault`; empty otherwise.
    const std::string& action() const { return action_; }
    const std::string& code() const { return code_; }
    const std::string& description() const { return description_; }

    bool operator==(const TelevisionError& other) const {
        return kind_ == other.kind_ && action_ == other.action_ && code_ == other.code_
               && description_ == other.description_;
    }

private:
    TelevisionError(Kind kind, std::string action, std::string code, std::string description);

    Kind kind_;
    std::string action_;
    std::string code_;
    std::string description_;
};

}  // namespace vistagon
