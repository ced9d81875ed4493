#pragma once

#include "Platform/UserError.h"

namespace vistagon {

/// A failure the MCP session or one of its tools words itself, for the person using the assistant. It is the one
/// kind of failed tool call after which the session may still trust the TVs it already knows. Declared below the
/// session, beside the confirmations, whose refusals are such failures too.
class MCPError : public UserError {
public:
    using UserError::UserError;
};

}  // namespace vistagon
