#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Intents/VideoEntity.h"

namespace vistagon {

class Defaults;
class PlaybackResumeStore;
class ThreadPool;

/// Finds the videos an intent may name, straight from the library folders on disk, so it answers without the
/// television model and before the application has finished starting. Nothing is kept between calls: every call
/// reads the folder list from the settings and scans the folders anew. Results are in library order (the groups as
/// the scan returns them, each group's files in its order) unless said otherwise. Calls are independent; each
/// resumes on the caller's executor and does its file work on the pool. Cancelling a call before the pool took its
/// work drops it (`operation_aborted`).
class VideoQuery {
public:
    /// The most entities a search answers.
    static constexpr std::size_t matchLimit = 50;
    /// The continue-watching videos that lead the suggestions, then the most other videos after them.
    static constexpr std::size_t continueWatchingLimit = 5;
    static constexpr std::size_t otherSuggestionsLimit = 30;

    /// The settings hold the library folders; the store the watch progress. All three outlive the query.
    VideoQuery(Defaults& defaults, PlaybackResumeStore& history, ThreadPool& pool);

    /// The entities of the identifiers that still name a library file, compared by real path (links resolved, "."
    /// and ".." removed); identifiers that name none, or no absolute path, give nothing.
    boost::asio::awaitable<std::vector<VideoEntity>> entities(std::vector<std::string> identifiers) const;
    /// The entities whose path relative to their library folder contains every blank-separated word of `text`,
    /// ignoring case and diacritics; the first 50. Text without words matches every video.
    boost::asio::awaitable<std::vector<VideoEntity>> entitiesMatching(std::string text) const;
    /// What to offer before anything is typed: at most 5 videos of the continue-watching list in its order, then
    /// the first 30 other videos.
    boost::asio::awaitable<std::vector<VideoEntity>> suggestedEntities() const;

private:
    Defaults& defaults_;
    PlaybackResumeStore& history_;
    ThreadPool& pool_;
};

}  // namespace vistagon
