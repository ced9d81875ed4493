#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Http/HttpRequest.h"

namespace vistagon {

/// Parses one complete request held in memory with the parser settings the server uses; nothing for malformed,
/// incomplete or oversized input. For tests and fuzzing.
std::optional<HttpRequest> parseHttpRequest(std::string_view bytes, std::uint32_t headerLimit = 16 * 1024,
                                            std::uint64_t bodyLimit = 16 * 1024);

}  // namespace vistagon
