/*
 * Keeps the play queue and last video of each television in a JSON file shared between processes.
 * Reading and changing both take the mutex and refresh from the file first. A change is expressed
 * as a function on the whole table, so one that could not be written can be replayed over newer
 * file contents until a write succeeds.
 */
#include "VistagonServer/Television/TelevisionSessions.h"

#include <boost/url/parse.hpp>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

namespace {

using Json = JsonCoding::Json;
namespace fs = std::filesystem;

// A reference may also be relative, so text without a scheme passes if its syntax is valid.
bool isURLReference(const std::string& text) { return boost::urls::parse_uri_reference(text).has_value(); }

std::optional<std::string> urlText(const Json& value) {
    if (!value.is_string() || !isURLReference(value.get<std::string>()))
        return std::nullopt;
    return value.get<std::string>();
}

// One session; nothing when any of it cannot be read.
std::optional<TelevisionSession> decodeSession(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    TelevisionSession session;
    const auto queue = object.find("queue");
    if (queue == object.end() || !queue->is_array())
        return std::nullopt;
    // One unreadable entry rejects the whole session rather than shortening its queue.
    for (const auto& entry : *queue) {
        auto url = urlText(entry);
        if (!url)
            return std::nullopt;
        session.queue.push_back(std::move(*url));
    }
    if (const auto last = object.find("lastVideo"); last != object.end()) {
        session.lastVideo = urlText(*last);
        if (!session.lastVideo)
            return std::nullopt;
    }
    if (const auto title = object.find("lastTitle"); title != object.end()) {
        if (!title->is_string())
            return std::nullopt;
        session.lastTitle = title->get<std::string>();
    }
    return session;
}

// Absent optionals are left out instead of written as null, because decodeSession rejects a null
// where it expects text.
Json encodeSession(const TelevisionSession& session) {
    Json object{{"queue", session.queue}};
    if (session.lastVideo)
        object["lastVideo"] = *session.lastVideo;
    if (session.lastTitle)
        object["lastTitle"] = *session.lastTitle;
    return object;
}

// Fills the table with the sessions that decode and reports false for each of the others, so one
// bad session does not cost its neighbours.
bool decodeSessions(std::string_view bytes, std::map<std::string, TelevisionSession>& sessions) {
    sessions.clear();
    return JsonStoreFile::decodeEntries(bytes, [&](const std::string& key, const Json& value) {
        auto session = decodeSession(value);
        if (session)
            sessions.emplace(key, std::move(*session));
        return session.has_value();
    });
}

// The path a URL names; for a "file:" URL on this machine that is its file.
std::optional<fs::path> pathOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed || parsed->path().empty())
        return std::nullopt;
    return fs::path(parsed->path());
}

bool isFileURL(const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    return parsed && parsed->has_scheme() && parsed->scheme_id() == boost::urls::scheme::file;
}

// The error_code overload makes a failed file check count as absent instead of throwing.
bool fileExists(const std::string& url) {
    const auto path = pathOf(url);
    std::error_code error;
    return path && fs::exists(*path, error);
}

}  // namespace

TelevisionSessions::TelevisionSessions(std::filesystem::path file) : file_(std::move(file)) {
    const std::lock_guard guard(mutex_);
    refresh();
}

// Callers hold mutex_, since this replaces sessions_ and reads unsaved_.
void TelevisionSessions::refresh() {
    file_.refresh([this](std::string_view bytes) {
        // The result is taken before the replay: it describes the file's contents, not the table
        // after the edits.
        const bool whole = decodeSessions(bytes, sessions_);
        for (const auto& edit : unsaved_)
            edit(sessions_);
        return whole;
    });
}

TelevisionSession TelevisionSessions::session(const Television& television) {
    const std::lock_guard guard(mutex_);
    refresh();
    const auto found = sessions_.find(television.key());
    if (found == sessions_.end())
        return {};
    // Pruning works on a copy, so the stored session keeps entries whose files are missing and
    // they show again once the files return.
    auto session = found->second;
    // The title goes with its video, as it describes nothing without it.
    if (session.lastVideo && isFileURL(*session.lastVideo) && !fileExists(*session.lastVideo)) {
        session.lastVideo.reset();
        session.lastTitle.reset();
    }
    std::erase_if(session.queue, [](const std::string& url) { return !fileExists(url); });
    return session;
}

void TelevisionSessions::setQueue(std::vector<std::string> queue, const Television& television) {
    change(television.key(), [queue = std::move(queue)](TelevisionSession& session) { session.queue = queue; });
}

void TelevisionSessions::setLastVideo(std::optional<std::string> url, std::optional<std::string> title,
                                      const Television& television) {
    change(television.key(), [url = std::move(url), title = std::move(title)](TelevisionSession& session) {
        session.lastVideo = url;
        session.lastTitle = title;
    });
}

// Applies one edit to one television's session and tries to write the table. The order matters:
// the file lock, then a refresh, then the edit, so that the edit lands on the latest contents and
// no other holder of the lock writes in between.
void TelevisionSessions::change(const std::string& key, const std::function<void(TelevisionSession&)>& edit) {
    // Captures key and edit by value because it may run again in a later refresh, long after this
    // call has returned.
    const Edit apply = [key, edit](Sessions& sessions) {
        const auto found = sessions.find(key);
        auto session = found == sessions.end() ? TelevisionSession{} : found->second;
        edit(session);
        // Setting an empty queue on a session without a last video therefore removes its entry,
        // even if a title remains.
        if (session.isEmpty())
            sessions.erase(key);
        else
            sessions.insert_or_assign(key, std::move(session));
    };
    const std::lock_guard guard(mutex_);
    // Declared outside the try block so that the lock, once taken, is held until the write is
    // done.
    std::optional<FileLock> fileLock;
    try {
        fileLock.emplace(file_.lock());
    } catch (const std::exception&) {
        // Without the lock the change stays in memory; the next change that gets it writes it.
    }
    refresh();
    // Taken after the refresh, so only the effect of this edit is compared, not what another
    // process changed.
    const auto before = sessions_;
    apply(sessions_);
    if (sessions_ == before)
        return;
    // Queued before any attempt to write, so both a missing lock and a failed write leave it for
    // replay.
    unsaved_.push_back(apply);
    if (!fileLock)
        return;
    try {
        Json table = Json::object();
        for (const auto& [name, session] : sessions_)
            table[name] = encodeSession(session);
        file_.write(JsonCoding::encode(table));
        // Cleared only after the write succeeded. If two changes missed the lock and a third gets
        // it, the table written holds all three and none needs replaying.
        unsaved_.clear();
    } catch (const std::exception&) {
        // Kept in memory; the next effective change writes the whole table.
    }
}

}  // namespace vistagon
