/*
 * Gathers the texts of the About window as a plain value. `localizedKeys` and `noticesIn` look on
 * disk for the translated keys and the notices file, and `make` combines such results with the
 * bundle's own keys without touching the files itself.
 */
#include "Vistagon/Core/AboutInfo.h"

#include <system_error>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

AboutInfo AboutInfo::make(const BundleInfo& localized, const BundleInfo& base,
                          std::optional<std::filesystem::path> notices) {
    // The parameter `localized` hides the function of the same name, hence the qualified calls
    // below.
    AboutInfo info;
    // A key absent from the translation reads from the bundle's own keys, as the version and build always do.
    info.versionLine = vistagon::localized("Version {} ({})", base.version().value_or(""), base.build().value_or(""));
    info.creditsHeading = vistagon::localized("Third-Party Software");
    info.credits = vistagon::localized(
        "Vistagon uses Boost.Asio and Boost.Beast for networking and HTTP serving, OpenSSL for secure connections "
        "and for verifying its update feed, and Qt for its windows. Vistagon includes FFmpeg, licensed under the LGPL "
        "2.1, for HLS streams, audio conversion, slideshows, and previews.");
    info.notices = std::move(notices);
    info.copyright = localized.copyright();
    if (!info.copyright)
        info.copyright = base.copyright();
    // An empty copyright in the keys is a line with nothing on it: none.
    if (info.copyright && info.copyright->empty())
        info.copyright.reset();
    return info;
}

BundleInfo AboutInfo::localizedKeys(const std::filesystem::path& infoFile, const std::vector<std::string>& languages) {
    for (const auto& language : languages) {
        // The language is used as given: "de-AT" looks for "Info.de-AT.json" and does not try "de"
        // by itself. The first file found wins; keys are not merged across languages.
        const auto file = infoFile.parent_path() / ("Info." + language + ".json");
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error))
            return BundleInfo::read(file);
    }
    return {};
}

std::optional<std::filesystem::path> AboutInfo::noticesIn(const std::filesystem::path& resources) {
    const auto file = resources / noticesFileName;
    // With an error code, a path that cannot be examined counts as no notices instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error))
        return file;
    return std::nullopt;
}

}  // namespace vistagon
