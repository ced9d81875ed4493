/*
 * Reads small kernel attribute files as text or whole numbers and lists folder entries in a fixed
 * order. Failures become an absent value or a shorter list, so callers need no exception handling
 * for an unreadable file.
 */
#include "Vistagon/ClosedLid/SysfsAttribute.h"

#include <algorithm>
#include <charconv>

#include "Platform/AtomicFile.h"
#include "Platform/Text.h"

namespace vistagon {

std::optional<std::string> readAttribute(const std::filesystem::path& file) {
    try {
        // Attributes are a line long; the cap keeps a strange file from costing anything.
        return std::string(text::trimmed(AtomicFile::read(file, 4096)));
    } catch (const FileReadError&) {
        return std::nullopt;
    }
}

std::optional<long long> readIntegerAttribute(const std::filesystem::path& file) {
    const auto text = readAttribute(file);
    if (!text || text->empty())
        return std::nullopt;
    long long value = 0;
    // The whole text must be the number: "42" gives 42, while "42 mV" stops early and gives
    // nothing, as does a value too large for long long.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix))
            entries.push_back(it->path());
    // Order is by character, so "thermal_zone10" comes before "thermal_zone2".
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace vistagon
