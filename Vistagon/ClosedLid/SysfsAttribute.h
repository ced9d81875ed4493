#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon {

/// One attribute file of sysfs or procfs, without surrounding blanks; absent when it cannot be read.
std::optional<std::string> readAttribute(const std::filesystem::path& file);
/// An attribute that must be a whole decimal number.
std::optional<long long> readIntegerAttribute(const std::filesystem::path& file);
/// The entries of a folder whose names start with `prefix`, sorted by name; empty when it cannot be read.
std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder, std::string_view prefix = {});

}  // namespace vistagon
