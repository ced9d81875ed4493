#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BundleInfo.h"

namespace vistagon {

/// What the About window shows, read from the bundle keys when the window is built: the product name, the version
/// line, the credits, the notices file and the copyright. A plain value; the window only lays it out.
struct AboutInfo {
    static constexpr std::string_view productName = "Vistagon";
    static constexpr std::string_view noticesFileName = "Third-Party Notices.txt";
    /// The window's width, side padding included; the height follows the content.
    static constexpr int width = 360;

    /// "Version 2.3 (118)"; "Version  ()" when the bundle names neither.
    std::string versionLine;
    std::string creditsHeading;
    std::string credits;
    /// The notices file; none hides the button.
    std::optional<std::filesystem::path> notices;
    /// The copyright line; none hides it.
    std::optional<std::string> copyright;

    /// `localized` holds the keys translated for the user's language (empty when there are none), `base` the
    /// bundle's own; `notices` the notices file when the resources hold one.
    static AboutInfo make(const BundleInfo& localized, const BundleInfo& base,
                          std::optional<std::filesystem::path> notices);
    /// The bundle keys translated for the first of `languages` that has them: "Info.<language>.json" beside
    /// `infoFile`; empty keys when none has.
    static BundleInfo localizedKeys(const std::filesystem::path& infoFile, const std::vector<std::string>& languages);
    /// The notices file in the resources folder, when it is there.
    static std::optional<std::filesystem::path> noticesIn(const std::filesystem::path& resources);

    bool operator==(const AboutInfo&) const = default;
};

}  // namespace vistagon
