#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Intents/VideoQuery.h"

class QQmlEngine;
class QQuickWindow;

namespace vistagon {

class VideoChooserViewModel;

/// The small window in which a person picks the video an intent plays when none was named ("ChooseVideo"): the
/// suggestions, a search field, the list. GUI thread only.
class VideoChooser {
public:
    /// Windows are made with `engine`, which outlives the chooser; searches resume on `main`.
    VideoChooser(boost::asio::any_io_executor main, VideoQuery query, QQmlEngine& engine);
    ~VideoChooser();
    VideoChooser(const VideoChooser&) = delete;
    VideoChooser& operator=(const VideoChooser&) = delete;

    /// Shows the chooser and brings it to the front, then completes with the chosen video's id, "" when the person
    /// cancelled or closed it. A call while the chooser is open raises the same window and gets the same answer.
    /// Runs on `main`. Cancelling a call ends its wait (`operation_aborted`); the window stays for the person and
    /// any other caller. Throws when the window cannot be made.
    boost::asio::awaitable<std::string> ask();

    /// The open window and its view model; null while none is open.
    QQuickWindow* window() const;
    VideoChooserViewModel* viewModel() const;

private:
    struct Session;
    void open();
    void finish();

    boost::asio::any_io_executor main_;
    VideoQuery query_;
    QQmlEngine& engine_;
    std::shared_ptr<Session> session_;
    /// The last session that ended, its window hidden.
    std::shared_ptr<Session> closed_;
};

}  // namespace vistagon
