#pragma once

#include <exception>
#include <string>

namespace vistagon {

/// The sentence a user is shown for a failure: the error's own text (every error the engine throws at a user is
/// one complete sentence), or a sentence of ours for a failure that carries none.
std::string errorSentence(const std::exception_ptr& error);

}  // namespace vistagon
