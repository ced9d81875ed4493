#include "VistagonServer/Media/TrackChoices.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <system_error>

#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Platform/UserError.h"

namespace vistagon {

namespace {

using JsonCoding::Json;

bool decode(std::string_view bytes, std::map<std::string, TrackChoice>& choices) {
    choices.clear();
    return JsonStoreFile::decodeEntries(bytes, [&](const std::string& key, const Json& value) {
        choices.emplace(key, value.get<TrackChoice>());
        return true;
    });
}

// Resolves the links of the part that exists and standardizes the rest; a missing video still has a key.
std::filesystem::path resolved(const std::filesystem::path& video) { return Paths::canonicalPath(video); }

}  // namespace

// The folder is made by the first save, so a missing one never fails a store on this file.
std::filesystem::path TrackChoices::standardFile() { return Paths::dataHome() / "Vistagon" / "TrackChoices.json"; }

TrackChoices::TrackChoices(std::filesystem::path file) : file_(std::move(file)) {
    const std::lock_guard guard(mutex_);
    reloadIfChanged();
}

std::string TrackChoices::key(const std::filesystem::path& video, TrackScope scope) {
    return keyOfResolved(resolved(video), scope);
}

std::string TrackChoices::keyOfResolved(const std::filesystem::path& path, TrackScope scope) {
    // The lossless stored form: a name that is not UTF-8 would otherwise be written with U+FFFD and never match.
    return std::string(rawValue(scope)) + ":"
           + Paths::storedText(scope == TrackScope::file ? path : path.parent_path());
}

void TrackChoices::reloadIfChanged() {
    file_.refresh([this](std::string_view bytes) { return decode(bytes, choices_); });
}

bool TrackChoices::empty() {
    const std::lock_guard guard(mutex_);
    reloadIfChanged();
    return choices_.empty();
}

std::optional<std::pair<TrackChoice, TrackScope>> TrackChoices::choice(const std::filesystem::path& video) {
    {
        // Every request of a TV asks: with nothing stored, spare it resolving the path's links.
        const std::lock_guard guard(mutex_);
        reloadIfChanged();
        if (choices_.empty())
            return std::nullopt;
    }
    const auto path = resolved(video);
    const auto fileKey = keyOfResolved(path, TrackScope::file);
    const auto folderKey = keyOfResolved(path, TrackScope::folder);
    const std::lock_guard guard(mutex_);
    reloadIfChanged();
    if (const auto found = choices_.find(fileKey); found != choices_.end())
        return std::pair(found->second, TrackScope::file);
    if (const auto found = choices_.find(folderKey); found != choices_.end())
        return std::pair(found->second, TrackScope::folder);
    return std::nullopt;
}

void TrackChoices::save(const TrackChoice& choice, TrackScope scope, const std::filesystem::path& video) {
    // JSON has no such number; refused before it reaches memory or the file.
    if (choice.subtitleDelay && !std::isfinite(*choice.subtitleDelay))
        throw UserError("The subtitle delay must be a finite number of seconds.");
    const auto path = resolved(video);
    const auto fileKey = keyOfResolved(path, TrackScope::file);
    const auto folderKey = keyOfResolved(path, TrackScope::folder);

    const std::lock_guard guard(mutex_);
    std::optional<FileLock> fileLock;
    std::exception_ptr failure;
    try {
        fileLock.emplace(file_.lock());
    } catch (...) {
        failure = std::current_exception();
    }
    // Under the lock the file is as the other process left it: the change goes onto that.
    reloadIfChanged();
    if (scope == TrackScope::file) {
        choices_[fileKey] = choice;
    } else {
        choices_[folderKey] = choice;
        choices_.erase(fileKey);
    }
    if (failure)
        std::rethrow_exception(failure);
    file_.write(JsonCoding::encode(Json(choices_), {.escapeSlashes = true}));
}

TrackSelection TrackChoices::selection(const std::filesystem::path& video, const VideoTracks& tracks) {
    TrackSelection selection;
    const auto found = choice(video);
    if (!found)
        return selection;
    const auto& [choice, scope] = *found;
    if (choice.audio)
        selection.audio = choice.audio->match(tracks.audio);
    if (const auto* key = std::get_if<TrackKey>(&choice.subtitles)) {
        std::vector<MediaTrack> text;
        std::ranges::copy_if(tracks.subtitles, std::back_inserter(text), &MediaTrack::isTextSubtitle);
        // A key that designates no text track (a picture track's, for one) leaves the choice to the server.
        if (auto track = key->match(text))
            selection.subtitles = std::move(*track);
    } else if (std::holds_alternative<TrackChoice::Off>(choice.subtitles)) {
        selection.subtitles = TrackSelection::Off{};
    }
    selection.scope = scope;
    selection.subtitleDelay = choice.subtitleDelay.value_or(0);
    return selection;
}

}  // namespace vistagon
