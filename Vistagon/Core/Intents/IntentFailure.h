#pragma once

#include <string>

#include "Platform/UserError.h"

namespace vistagon {

/// Why an intent could not do what it was asked: one complete sentence in the user's language, shown as it is.
class IntentFailure : public UserError {
public:
    explicit IntentFailure(const std::string& message) : UserError(message) {}

    std::string message() const { return what(); }
};

}  // namespace vistagon
