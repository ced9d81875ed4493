/*
 * Loads a JSON object from a file beside the executable and answers string lookups on it. A file
 * that is absent, unreadable or not an object is logged and yields an empty result, so callers get
 * nothing or a fallback value instead of an error. The program's own keys are read on first use
 * and copied out from then on.
 */
#include "Platform/BundleInfo.h"

#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/JsonCoding.h"
#include "Platform/Log.h"

namespace vistagon {

namespace {

const Logger& bundleLog() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Application");
    return logger;
}

// Far above any real Info.json; a larger file is damaged.
constexpr std::size_t infoReadLimit = 256 * 1024;

}  // namespace

BundleInfo::BundleInfo(nlohmann::json keys) {
    if (keys.is_object())
        keys_ = std::move(keys);
}

BundleInfo BundleInfo::read(const std::filesystem::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfPresent(file, infoReadLimit);
    } catch (const std::exception& error) {
        bundleLog().error("The bundle keys could not be read: {}", error.what());
        return {};
    }
    if (!bytes) {
        bundleLog().error("No bundle keys at {}", file.string());
        return {};
    }
    auto keys = JsonCoding::tryDecode(*bytes);
    if (!keys || !keys->is_object()) {
        bundleLog().error("The bundle keys at {} are damaged", file.string());
        return {};
    }
    return BundleInfo(std::move(*keys));
}

// Follows the link to the running binary, so the working directory does not matter; only if that
// fails is the bare file name, relative to it, returned.
std::filesystem::path BundleInfo::mainFile() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::path(fileName);
    return executable.parent_path() / fileName;
}

BundleInfo BundleInfo::main() {
    // Read once: the keys do not change while the program runs, and a missing file is told of once.
    static const BundleInfo keys = read(mainFile());
    return keys;
}

// A value of another type, such as the number 5, counts as absent and is not converted.
std::optional<std::string> BundleInfo::string(std::string_view key) const {
    const auto found = keys_.find(key);
    if (found == keys_.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> BundleInfo::nonEmptyString(std::string_view key) const {
    auto value = string(key);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

std::string BundleInfo::identifier() const {
    return nonEmptyString(BundleKeys::identifier).value_or(std::string(defaultIdentifier));
}

// Unlike the identifier, an empty string here is kept; only an absent or non-string value gives
// "production".
std::string BundleInfo::crashReportEnvironment() const {
    return string(BundleKeys::crashReportEnvironment).value_or("production");
}

}  // namespace vistagon
