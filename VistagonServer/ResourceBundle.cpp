/*
 * Finds the folder with the engine's string tables and icon, loads the tables into memory and
 * looks English texts up in them. The first call of `resourceBundle` asks the candidate folders in
 * turn, and `open` turns the first usable one into a bundle that is not changed afterwards, so
 * lookups need no lock. Each `localized` call works out the wanted languages anew and passes them
 * to `translation`, with the English text as the last resort. The forced language is the one piece
 * of state that changes later, and a mutex guards it.
 */
#include "VistagonServer/ResourceBundle.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"

namespace vistagon {

namespace {

namespace fs = std::filesystem;

// A string table far beyond this is not one of ours.
constexpr std::uintmax_t maximumTableSize = 16 * 1024 * 1024;

// Its only use is an address inside the code unit that holds the engine.
struct BundleFinder {
    // Being in an unnamed namespace, it has its own copy in this code unit, so its address cannot
    // resolve to another library's.
    static constexpr char marker = 0;
};

// Listing a folder takes read permission, reaching the files in it takes execute permission, so
// both are asked for. A path that is missing or cannot be examined gives false, not an exception.
bool isReadableFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

std::optional<std::map<std::string, std::string, std::less<>>> readTable(const fs::path& file) {
    std::optional<std::string> contents;
    try {
        contents = AtomicFile::readIfPresent(file, maximumTableSize);
    } catch (const FileReadError&) {
        return std::nullopt;
    }
    if (!contents)
        return std::nullopt;
    // The last argument turns parse exceptions off: broken JSON comes back as a discarded value,
    // which the next check handles together with JSON that is not an object.
    const auto json = nlohmann::json::parse(*contents, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> table;
    // Entries whose value is not a string are skipped one by one, so {"Play": "Abspielen", "n": 3}
    // still yields a table with "Play".
    for (const auto& [key, value] : json.items())
        if (value.is_string())
            table.emplace(key, value.get<std::string>());
    return table;
}

// The kernel keeps this link pointing at the running program, so the answer depends neither on
// argv[0] nor on the working directory.
std::optional<fs::path> executableFolder() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute())
        return std::nullopt;
    return executable.parent_path();
}

std::optional<fs::path> engineCodeFolder() {
    Dl_info info{};
    if (::dladdr(&BundleFinder::marker, &info) == 0 || !info.dli_fname)
        return std::nullopt;
    fs::path file(info.dli_fname);
    // A bare name (a program started through PATH) says nothing about where the code lies.
    if (!file.has_parent_path())
        return std::nullopt;
    std::error_code error;
    // A relative name is resolved against the current working directory, so it must be asked for
    // before the process changes that directory.
    file = fs::absolute(file, error);
    if (error)
        return std::nullopt;
    return file.parent_path();
}

struct ForcedLanguage {
    std::mutex mutex;
    std::optional<std::string> language;
};

// Created on first use, which the language makes safe between threads. Callers must hold `mutex`
// while they touch `language`.
ForcedLanguage& forcedLanguage() {
    static ForcedLanguage forced;
    return forced;
}

// "de_DE.UTF-8@euro" → "de_DE"; "C", "POSIX" and their variants → nothing.
std::optional<std::string> localeLanguage(std::string_view locale) {
    const auto end = locale.find_first_of(".@");
    if (end != std::string_view::npos)
        locale = locale.substr(0, end);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return std::nullopt;
    return std::string(locale);
}

}  // namespace

std::optional<ResourceBundle> ResourceBundle::open(const fs::path& location) {
    if (!isReadableFolder(location) || !isReadableFolder(location / "Resources"))
        return std::nullopt;
    ResourceBundle bundle;
    bundle.path_ = location;
    std::error_code error;
    // Without a "Localizable" folder the error is set at once and the bundle opens with no tables.
    // A listing that fails midway keeps the tables read so far.
    for (fs::directory_iterator entry(location / "Resources" / "Localizable", error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& file = entry->path();
        if (file.extension() != ".json" || !entry->is_regular_file(error))
            continue;
        // The file name without its extension becomes the language key, so "pt_BR.json" is found
        // only by a language spelled exactly "pt_BR".
        if (auto table = readTable(file))
            bundle.tables_.emplace(file.stem().string(), std::move(*table));
    }
    return bundle;
}

std::optional<ResourceBundle> ResourceBundle::find(const std::vector<CandidateFolder>& candidates) {
    for (const auto& candidate : candidates) {
        const auto folder = candidate();
        if (!folder)
            continue;
        if (auto bundle = open(*folder / folderName))
            return bundle;
    }
    return std::nullopt;
}

ResourceBundle ResourceBundle::findOrStop(const std::vector<CandidateFolder>& candidates) {
    if (auto bundle = find(candidates))
        return std::move(*bundle);
    std::fputs("unable to find bundle named VistagonServer_VistagonServer\n", stderr);
    // `abort` need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::vector<ResourceBundle::CandidateFolder> ResourceBundle::platformCandidates() {
    return {
        []() -> std::optional<fs::path> {
            const auto folder = executableFolder();
            if (!folder)
                return std::nullopt;
            // An executable in "/opt/app/bin" gives "/opt/app/share/vistagon"; `find` appends the
            // bundle's folder name.
            return folder->parent_path() / "share" / "vistagon";
        },
        engineCodeFolder,
        executableFolder,
    };
}

std::optional<fs::path> ResourceBundle::icon() const {
    std::error_code error;
    for (const char* name : {"icon.pdf", "icon.png"}) {
        const fs::path file = path_ / "Resources" / name;
        if (fs::is_regular_file(file, error))
            return file;
    }
    return std::nullopt;
}

std::optional<std::string> ResourceBundle::translation(std::string_view english,
                                                       const std::vector<std::string>& languages) const {
    for (const auto& language : languages) {
        const auto table = tables_.find(language);
        if (table == tables_.end())
            continue;
        // A table without the text does not end the search: with "de_DE", "de" and "en", a text
        // absent from "de_DE" is still looked for in "de".
        if (const auto entry = table->second.find(english); entry != table->second.end())
            return entry->second;
    }
    return std::nullopt;
}

std::string ResourceBundle::localized(std::string_view english) const {
    return translation(english, preferredLanguages()).value_or(std::string(english));
}

// `args` only refers to the caller's values and is not used up by formatting, so the same values
// can be formatted a second time after a failed translation.
std::string ResourceBundle::localizedFormat(fmt::string_view english, fmt::format_args args) const {
    if (const auto translated = translation({english.data(), english.size()}, preferredLanguages())) {
        try {
            return fmt::vformat(*translated, args);
        } catch (const fmt::format_error&) {
            // A translation that does not fit its values shows the English text instead.
        }
    }
    return fmt::vformat(english, args);
}

const ResourceBundle& resourceBundle() {
    static std::once_flag once;
    static std::optional<ResourceBundle> bundle;
    // Threads that arrive during the first call wait here until the bundle is set.
    std::call_once(once, [] { bundle = ResourceBundle::findOrStop(ResourceBundle::platformCandidates()); });
    return *bundle;
}

std::vector<std::string> preferredLanguages() {
    std::optional<std::string> language;
    {
        auto& forced = forcedLanguage();
        std::lock_guard lock(forced.mutex);
        // Copied so that the lock is released before the environment is read.
        language = forced.language;
    }
    if (!language) {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            // An empty variable counts as unset. The first one with a value decides even if it
            // names no language: LC_ALL=C with LANG=de_DE gives just "en".
            if (value && *value) {
                language = localeLanguage(value);
                break;
            }
        }
    }
    std::vector<std::string> languages;
    if (language) {
        languages.push_back(*language);
        // Only the part before the first separator is added: "zh-Hans-CN" gives "zh-Hans-CN",
        // "zh", "en".
        if (const auto region = language->find_first_of("_-"); region != std::string::npos)
            languages.push_back(language->substr(0, region));
    }
    // "en_US" has already added "en" as its short form, so it is not added twice.
    if (languages.empty() || languages.back() != "en")
        languages.emplace_back("en");
    return languages;
}

// Takes effect from the next lookup; texts already handed out stay as they are.
void forceLanguage(std::optional<std::string> language) {
    auto& forced = forcedLanguage();
    std::lock_guard lock(forced.mutex);
    forced.language = std::move(language);
}

}  // namespace vistagon
