// Television sessions: what each TV plays from this computer, its stored queue and the offer to resume.
#include "Vistagon/Core/TelevisionsModel.h"

#include "Platform/Paths.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/TelevisionSessions.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

/// How a session stores what a TV played: a file as a percent-encoded file URL (valid whatever its name holds), a
/// link as it is.
std::string sessionText(const VideoURL& video) {
    if (const auto* file = video.filePath())
        return Paths::fileURL(*file);
    return *video.linkText();
}

VideoURL sessionVideo(const std::string& text) {
    if (Paths::isFileURL(text))
        return VideoURL::file(Paths::fromStoredText(text));
    return VideoURL::link(text);
}

struct StoredProgress {
    std::optional<std::int64_t> seconds;
    bool watched = false;
};

/// The stored progress of a file or link, as the resume store reports it for files: nothing without a valid record,
/// or one below 10 s that is not watched. Blocks on the disk.
std::optional<StoredProgress> storedProgress(const PlaybackResumeStore& history, const VideoURL& video) {
    if (const auto* file = video.filePath()) {
        const auto progress = history.progress({*file});
        if (progress.empty())
            return std::nullopt;
        return StoredProgress{progress.begin()->second.seconds, progress.begin()->second.watched};
    }
    // Links are keyed by their text, which the many-file lookup does not take.
    const auto record = history.load(video);
    if (!record)
        return std::nullopt;
    const bool atEnd = record->duration && *record->duration >= 1
                       && record->seconds >= *record->duration - endMargin(*record->duration);
    const bool watched = record->watched.value_or(false) || atEnd;
    if (!watched && record->seconds < 10)
        return std::nullopt;
    return StoredProgress{record->seconds, watched};
}

}  // namespace

void TelevisionsModel::notePlayback(const Television& television) {
    const auto& device = television.controlURL;
    std::optional<std::string> media;
    if (const auto sample = playbackByDevice->find(device); sample != playbackByDevice->end())
        media = sample->second.mediaURL;

    std::optional<VideoURL> current;
    std::optional<std::string> title;
    if (const auto server = running.get()) {
        if (const auto file = server->server().videos().fileURL(media))
            current = VideoURL::file(*file);
        else if (const auto link = server->server().relayLink(media))
            current = VideoURL::link(*link);
        if (current && !current->isFile())
            title = server->server().title(media);
    }

    const auto last = lastPlayedFile->find(device);
    const std::optional<VideoURL> lastPlayed =
        last == lastPlayedFile->end() ? std::nullopt : std::optional(last->second);
    if (current == lastPlayed) {
        if (!title)
            return;
        // The same stream again: written once more only when its title became known or changed.
        if (storage.sessions->session(television).lastTitle == title)
            return;
    }
    lastPlayedFile.modify([&](std::map<std::string, VideoURL>& table) {
        if (current)
            table.insert_or_assign(device, *current);
        else
            table.erase(device);
    });
    libraryRevision.set(libraryRevision.get() + 1);
    if (!current) {
        spawn([](TelevisionsModel& model, std::weak_ptr<const bool> alive,
                 Television television) -> asio::awaitable<void> {
            try {
                co_await model.services_.clock->sleep(1s);
            } catch (const std::exception&) {
                // A cancelled wait counts as elapsed.
            }
            if (!alive.expired())
                co_await model.refreshResumeOffer(std::move(television));
        }(*this, alive_, television));
        return;
    }
    resumeOffers.modify([&](std::map<std::string, ResumeOffer>& offers) { offers.erase(device); });
    storage.sessions->setLastVideo(sessionText(*current), title, television);
}

asio::awaitable<void> TelevisionsModel::refreshResumeOffer(Television television) {
    const auto& device = television.controlURL;
    const auto removeOffer = [this, &device] {
        resumeOffers.modify([&](std::map<std::string, ResumeOffer>& offers) { offers.erase(device); });
    };
    const auto session = storage.sessions->session(television);
    if (!session.lastVideo) {
        removeOffer();
        co_return;
    }
    const auto video = sessionVideo(*session.lastVideo);
    const auto read = [history = storage.history, video] { return storedProgress(*history, video); };
    const auto progress = co_await services_.pool->run(read);
    // Read after the progress arrived: a sample taken meanwhile counts.
    if ((progress && progress->watched) || lastPlayedFile->contains(device)) {
        removeOffer();
        co_return;
    }
    const ResumeOffer offer{video, progress ? progress->seconds : std::nullopt};
    resumeOffers.modify([&](std::map<std::string, ResumeOffer>& offers) { offers.insert_or_assign(device, offer); });
}

void TelevisionsModel::forgetLastVideo(const Television& television) {
    storage.sessions->setLastVideo(std::nullopt, std::nullopt, television);
    resumeOffers.modify([&](std::map<std::string, ResumeOffer>& offers) { offers.erase(television.controlURL); });
}

asio::awaitable<void> TelevisionsModel::restoreSessions() {
    const auto listed = televisions.get();
    for (const auto& television : listed) {
        const auto key = television.key();
        if (restoredSessions->contains(key))
            continue;
        // Marked first, so an empty session counts as restored too and a second run meanwhile skips it.
        restoredSessions.modify([&](std::set<std::string>& restored) { restored.insert(key); });
        const auto session = storage.sessions->session(television);
        UpNextQueues::Files files;
        for (const auto& entry : session.queue)
            files.push_back(Paths::fromStoredText(entry));
        storedQueues_.insert_or_assign(key, files);
        // A queue built in this run before the session was read stays as it is.
        if (!videoQueues->hasQueue(television.controlURL) && !files.empty())
            videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, television.controlURL); });
        co_await refreshResumeOffer(television);
    }
}

void TelevisionsModel::saveQueues() {
    for (const auto& television : televisions.get()) {
        // A TV whose session was not read in this run never has its stored queue overwritten.
        const auto key = television.key();
        if (!restoredSessions->contains(key))
            continue;
        const auto& files = videoQueues->queue(television.controlURL);
        if (const auto stored = storedQueues_.find(key); stored != storedQueues_.end() && stored->second == files)
            continue;
        std::vector<std::string> entries;
        for (const auto& file : files)
            entries.push_back(Paths::fileURL(file));
        storage.sessions->setQueue(std::move(entries), television);
        storedQueues_.insert_or_assign(key, files);
    }
}

}  // namespace vistagon
