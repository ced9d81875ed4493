#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vistagon {

/// The keys of "Info.json", which the build writes beside the resource bundle.
namespace BundleKeys {
inline constexpr std::string_view identifier = "CFBundleIdentifier";
inline constexpr std::string_view version = "CFBundleShortVersionString";
inline constexpr std::string_view build = "CFBundleVersion";
inline constexpr std::string_view copyright = "NSHumanReadableCopyright";
inline constexpr std::string_view supportAddress = "VistagonSupportEmail";
inline constexpr std::string_view crashReportDSN = "VistagonSentryDSN";
inline constexpr std::string_view crashReportEnvironment = "VistagonSentryEnvironment";
inline constexpr std::string_view usageAppID = "VistagonTelemetryDeckAppID";
inline constexpr std::string_view usageEndpoint = "VistagonUsageSignalsURL";
inline constexpr std::string_view usageSalt = "VistagonUsageSignalsSalt";
inline constexpr std::string_view updateFeedURL = "VistagonUpdateFeedURL";
inline constexpr std::string_view updatePublicKey = "VistagonUpdatePublicKey";
}  // namespace BundleKeys

/// The application's bundle keys: identifier, version, build, copyright, support address and the endpoints of the
/// crash-report, usage-signal and update services. A plain value; a missing or damaged file gives an empty one.
class BundleInfo {
public:
    static constexpr std::string_view fileName = "Info.json";
    /// The identifier of an installation whose file names none.
    static constexpr std::string_view defaultIdentifier = "app.norvedal.vistagon";

    BundleInfo() = default;
    /// Any JSON value; only an object holds keys.
    explicit BundleInfo(nlohmann::json keys);

    /// Reads `file`; a missing, unreadable or damaged file gives an empty value and one log line.
    static BundleInfo read(const std::filesystem::path& file);
    /// "Info.json" beside the running executable (where the build and the installation put the resource bundle).
    static std::filesystem::path mainFile();
    /// `read(mainFile())`, read on the first call and kept for the process.
    static BundleInfo main();

    /// The key's value when it is a string (possibly empty).
    std::optional<std::string> string(std::string_view key) const;
    /// The key's value when it is a string of at least one character.
    std::optional<std::string> nonEmptyString(std::string_view key) const;

    /// `CFBundleIdentifier`, or "app.norvedal.vistagon" when it is missing or empty.
    std::string identifier() const;
    std::optional<std::string> version() const { return string(BundleKeys::version); }
    std::optional<std::string> build() const { return string(BundleKeys::build); }
    std::optional<std::string> copyright() const { return string(BundleKeys::copyright); }
    std::optional<std::string> supportAddress() const { return nonEmptyString(BundleKeys::supportAddress); }
    std::optional<std::string> crashReportDSN() const { return nonEmptyString(BundleKeys::crashReportDSN); }
    /// The environment name; "production" when missing or not a string.
    std::string crashReportEnvironment() const;
    std::optional<std::string> usageAppID() const { return nonEmptyString(BundleKeys::usageAppID); }
    std::optional<std::string> usageEndpoint() const { return nonEmptyString(BundleKeys::usageEndpoint); }
    std::optional<std::string> usageSalt() const { return nonEmptyString(BundleKeys::usageSalt); }
    std::optional<std::string> updateFeedURL() const { return nonEmptyString(BundleKeys::updateFeedURL); }
    /// Base64 of the raw 32-byte Ed25519 public key that signs the update feed.
    std::optional<std::string> updatePublicKey() const { return nonEmptyString(BundleKeys::updatePublicKey); }

    const nlohmann::json& keys() const { return keys_; }

private:
    nlohmann::json keys_ = nlohmann::json::object();
};

}  // namespace vistagon
