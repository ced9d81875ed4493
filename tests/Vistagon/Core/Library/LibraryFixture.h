#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/Library/LibraryList.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A model on the test storage with a library of empty files named like videos, records in its real resume store
/// and links in its real recent streams.
struct LibraryFixture {
    /// An empty file at `relative` under the library folder `folder` ("Videos" unless given).
    std::filesystem::path video(const std::string& relative, const std::string& folder = "Videos") {
        const auto path = harness.folder / folder / relative;
        writeFile(path, "");
        return path;
    }

    /// A resume record, each one dated a minute after the one before, so that Continue Watching lists the last first.
    void record(const VideoURL& video, std::int64_t seconds, std::optional<std::int64_t> duration,
                bool watched = false) {
        harness.clock.advance(std::chrono::minutes(1));
        const auto stamp = PlaybackResumeStore::fileStamp(video);
        ResumePosition position;
        position.seconds = seconds;
        position.duration = duration;
        position.size = stamp->size;
        position.modified = stamp->modified;
        position.watched = watched ? std::optional(true) : std::nullopt;
        position.updated = harness.clock.wallNow();
        harness.history->write(position, video);
    }
    void record(const std::filesystem::path& file, std::int64_t seconds, std::optional<std::int64_t> duration,
                bool watched = false) {
        record(VideoURL::file(file), seconds, duration, watched);
    }

    /// A link among the recent streams, in front of those recorded before.
    void stream(const std::string& link, const std::string& title) {
        harness.clock.advance(std::chrono::minutes(1));
        harness.streams->record(link, title, harness.clock.wallNow());
    }

    /// The model's library: the folders under the fixture's folder, in this order.
    void scan(const std::vector<std::string>& folders = {"Videos"}) {
        std::vector<std::filesystem::path> roots;
        for (const auto& folder : folders)
            roots.push_back(harness.folder / folder);
        harness.model->libraryGroups.set(LibraryGroup::scan(roots));
    }

    /// A list of the model's library and streams with its progress loaded.
    LibraryList list(LibraryScope scope = LibraryScope::all(), std::string search = {}, bool unwatchedOnly = false) {
        LibraryList list;
        list.scope = std::move(scope);
        list.search = std::move(search);
        list.unwatchedOnly = unwatchedOnly;
        list.read(*harness.model);
        harness.run(list.loadProgress(*harness.model));
        return list;
    }

    TelevisionsModel& model() { return *harness.model; }

    ModelHarness harness;
};

/// Sections as "Section: row name[ EPISODE], …", for comparing whole lists at a glance.
inline std::vector<std::string> describe(const std::vector<LibrarySection>& sections) {
    std::vector<std::string> lines;
    for (const auto& section : sections) {
        std::string line = section.name + ":";
        for (std::size_t index = 0; index < section.rows.size(); ++index) {
            const auto& row = section.rows[index];
            line += (index == 0 ? " " : ", ") + row.name + (row.episode ? " " + *row.episode : "");
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace vistagon::test
