#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

// The engine's own resources: its string tables and icon, in the folder "VistagonServer_VistagonServer.bundle".
namespace vistagon {

/// A note for translators next to a text; ignored at run time.
struct TranslatorComment {
    std::string_view text;
};

class ResourceBundle {
public:
    static constexpr std::string_view name = "VistagonServer_VistagonServer";
    static constexpr std::string_view folderName = "VistagonServer_VistagonServer.bundle";

    /// Gives a folder that may hold the bundle, or nothing when the platform cannot tell.
    using CandidateFolder = std::function<std::optional<std::filesystem::path>()>;

    /// Opens the bundle at `location`: a folder with a readable "Resources" folder. A string table that
    /// cannot be read is left out (its texts show in English).
    static std::optional<ResourceBundle> open(const std::filesystem::path& location);

    /// The bundle inside the first candidate folder that gives one that opens; later candidates are not asked.
    static std::optional<ResourceBundle> find(const std::vector<CandidateFolder>& candidates);

    /// As `find`, but stops the process with "unable to find bundle named VistagonServer_VistagonServer"
    /// when no candidate holds the bundle: the installation is broken.
    static ResourceBundle findOrStop(const std::vector<CandidateFolder>& candidates);

    /// In order: the application's resources folder (`<executable folder>/../share/vistagon`), the folder of
    /// the code unit that holds the engine, the executable's own folder.
    static std::vector<CandidateFolder> platformCandidates();

    const std::filesystem::path& path() const { return path_; }

    /// The icon source: "Resources/icon.pdf" when present, else "Resources/icon.png"; nothing without either.
    std::optional<std::filesystem::path> icon() const;

    /// The translation of an English text from the first of the languages whose table has it.
    std::optional<std::string> translation(std::string_view english, const std::vector<std::string>& languages) const;

    /// The text for the current language; the English text when no table has it.
    std::string localized(std::string_view english) const;
    std::string localized(TranslatorComment, std::string_view english) const { return localized(english); }

    /// The text for the current language with the values filled in. The English text (with the values) stands
    /// when no table has it or when the translation's placeholders do not fit the values.
    template <typename Arg, typename... Args>
    std::string localized(fmt::format_string<Arg, Args...> english, Arg&& arg, Args&&... args) const {
        return localizedFormat(english, fmt::make_format_args(arg, args...));
    }
    template <typename Arg, typename... Args>
    std::string localized(TranslatorComment, fmt::format_string<Arg, Args...> english, Arg&& arg,
                          Args&&... args) const {
        return localizedFormat(english, fmt::make_format_args(arg, args...));
    }

private:
    using StringTable = std::map<std::string, std::string, std::less<>>;

    std::string localizedFormat(fmt::string_view english, fmt::format_args args) const;

    std::filesystem::path path_;
    std::map<std::string, StringTable, std::less<>> tables_;  // by language, such as "de" or "pt_BR"
};

/// The engine's bundle, opened on first use (from any thread) and kept until the process ends. Stops the
/// process when the bundle is missing.
const ResourceBundle& resourceBundle();

/// The languages to look texts up in, most wanted first, always ending with "en": the forced language, or the
/// first of LC_ALL, LC_MESSAGES and LANG that is set ("de_DE.UTF-8" gives "de_DE", "de", "en"; "C" and "POSIX"
/// give "en").
std::vector<std::string> preferredLanguages();

/// Makes every engine text use this language whatever the environment says (the MCP session forces "en");
/// nothing goes back to the environment's language.
void forceLanguage(std::optional<std::string> language);

/// The engine's texts, looked up by their English form in the engine's bundle.
inline std::string localized(std::string_view english) { return resourceBundle().localized(english); }
inline std::string localized(TranslatorComment, std::string_view english) {
    return resourceBundle().localized(english);
}

template <typename Arg, typename... Args>
std::string localized(fmt::format_string<Arg, Args...> english, Arg&& arg, Args&&... args) {
    return resourceBundle().localized(english, std::forward<Arg>(arg), std::forward<Args>(args)...);
}
template <typename Arg, typename... Args>
std::string localized(TranslatorComment, fmt::format_string<Arg, Args...> english, Arg&& arg, Args&&... args) {
    return resourceBundle().localized(english, std::forward<Arg>(arg), std::forward<Args>(args)...);
}

}  // namespace vistagon
