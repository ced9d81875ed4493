#pragma once

#include <exception>
#include <string>

namespace vistagon {

/// The sentence a user is shown for a failure: the error's own text (every error the engine throws at a user is
/// one complete sentence), or a sentence of ours for a failure that carries none.
std::string errorSentence(const std::exception_ptr& error);

/// Whether the failure is a cancellation (`operation_aborted`).
bool isCancellation(const std::exception_ptr& error);

/// The failure's type, domain (an error code's category) and code, for one log line: "vistagon::TelevisionError - 0".
std::string errorIdentity(const std::exception_ptr& error);

}  // namespace vistagon
