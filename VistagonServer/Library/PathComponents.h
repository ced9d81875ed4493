#pragma once

#include <string_view>
#include <vector>

#include "Platform/Text.h"

namespace vistagon {

/// The parts of a "/"-separated path; a leading, trailing or doubled "/" adds no empty part.
inline std::vector<std::string_view> pathComponents(std::string_view path) { return text::nonEmptyParts(path, "/"); }

}  // namespace vistagon
