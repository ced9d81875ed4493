#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vistagon::detail {

/// The extension of a file location, lower-cased (empty without one); nothing for a web address or any other
/// URL whose scheme is not "file".
std::optional<std::string> fileExtension(const std::filesystem::path& location);

}  // namespace vistagon::detail
