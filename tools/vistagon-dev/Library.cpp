// vistagon-dev library FOLDER… [--query Q] [--scope S] [--unwatched]: the library list's sections for these folders,
// with the user's watch progress and recent streams, as a library window would show them.
#include "tools/vistagon-dev/Subcommands.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/JsonCoding.h"
#include "Vistagon/Core/Library/LibraryList.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"

namespace vistagon::dev {

namespace {

constexpr const char* libraryUsage =
    "Usage: vistagon-dev library FOLDER… [--query Q] [--scope all|continueWatching|streams|folder:PATH] "
    "[--unwatched] [--show list|browser|picker VIDEO [--screenshot FILE]]\n";

// A row has either a file path or a link, and linkText() is read without a test on the strength of
// that. Keys for the episode, watched mark, status and bar are left out when there is nothing to
// tell.
JsonCoding::Json rowJSON(const LibraryList& list, const LibraryRow& row, bool last) {
    JsonCoding::Json json = {{"name", row.name}, {"folder", row.folder}};
    if (const auto* file = row.file.filePath())
        json["file"] = file->native();
    else
        json["link"] = *row.file.linkText();
    if (row.episode)
        json["episode"] = *row.episode;
    const auto look = list.look(row, last);
    if (look.watched)
        json["watched"] = true;
    if (look.status)
        json["status"] = *look.status;
    if (look.bar)
        json["bar"] = *look.bar;
    return json;
}

}  // namespace

int library(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Tested before the loop below, which would refuse --show as unknown; the views get all the
    // arguments as they came.
    if (std::find(arguments.begin(), arguments.end(), "--show") != arguments.end())
        return showViews("library", arguments, err);
    LibraryList list;
    std::vector<std::filesystem::path> folders;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        if (argument == "--unwatched") {
            list.unwatchedOnly = true;
        } else if (argument == "--query" && hasValue) {
            // The increment takes the value along, so the loop does not read it as a folder.
            list.search = arguments[++index];
        } else if (argument == "--scope" && hasValue) {
            const auto scope = LibraryScope::parse(arguments[++index]);
            if (!scope) {
                err << libraryUsage;
                return 64;
            }
            list.scope = *scope;
        } else if (argument.starts_with("--")) {
            // Reached by unknown options and also by a known one without its value: a final
            // "--query" fails the hasValue test above and ends here.
            err << libraryUsage;
            return 64;
        } else {
            folders.emplace_back(argument);
        }
    }
    list.groups = LibraryGroup::scan(folders);
    list.streams = RecentStreams(RecentStreams::standardFile()).entries();
    // The list itself names the videos whose progress is wanted, so its groups and streams are
    // filled in before this.
    list.progress = PlaybackResumeStore(PlaybackResumeStore::standardDirectory()).progress(list.progressVideos());

    // Asked for last, once the filters, the groups and the progress are all in the list.
    const auto sections = list.sections();
    JsonCoding::Json json = {{"sections", JsonCoding::Json::array()}};
    for (const auto& section : sections) {
        auto rows = JsonCoding::Json::array();
        // The look of a row depends on whether it closes its section: with 3 rows, index 2 is
        // passed as the last.
        for (std::size_t index = 0; index < section.rows.size(); ++index)
            rows.push_back(rowJSON(list, section.rows[index], index + 1 == section.rows.size()));
        json["sections"].push_back({{"name", section.name}, {"rows", std::move(rows)}});
    }
    if (sections.empty()) {
        // The "empty" key appears only when no section is left, and says what the window would
        // show in place of the list.
        const auto empty = list.emptyState();
        json["empty"] = {{"title", empty.title}, {"symbol", empty.symbol}, {"description", empty.description}};
    }
    // Names that are not valid UTF-8 are listed with U+FFFD in place of the bad bytes.
    out << JsonCoding::encode(json, {.pretty = true}) << '\n';
    return 0;
}

}  // namespace vistagon::dev
