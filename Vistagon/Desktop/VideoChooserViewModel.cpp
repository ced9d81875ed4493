/*
 * Passes the person's input to a VideoChooserState and reports the outcome to QML. Input methods
 * go through change(), which signals after the state has moved. The constructor and type() also
 * start queries on main_, whose results return through whenFound() and enter the state by the same
 * change().
 */
#include "Vistagon/Desktop/VideoChooserViewModel.h"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include <QPointer>
#include <QVariantMap>

#include "Platform/Log.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

const Logger& chooserLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Intents");
    return logger;
}

/// Runs a query and hands its entities to `done` while the view model lives; a failed query found nothing.
template <typename Done>
void whenFound(const boost::asio::any_io_executor& main, boost::asio::awaitable<std::vector<VideoEntity>> query,
               QPointer<VideoChooserViewModel> model, Done done) {
    // The query is not stopped when the view model goes, so its completion may come later. `done`
    // captures a bare `this`, which is why the QPointer has to be tested before anything else.
    boost::asio::co_spawn(main, std::move(query),
                          [model, done = std::move(done)](std::exception_ptr error, std::vector<VideoEntity> found) {
                              if (model.isNull())
                                  return;
                              if (error) {
                                  try {
                                      std::rethrow_exception(error);
                                  } catch (const std::exception& failure) {
                                      chooserLog().error("The video chooser's list could not be read: {}",
                                                         failure.what());
                                  }
                                  found.clear();
                              }
                              // This also runs after a failure, with an empty list, so the state
                              // still learns that its query has ended.
                              done(std::move(found));
                          });
}

}  // namespace

VideoChooserViewModel::VideoChooserViewModel(boost::asio::any_io_executor main, VideoQuery query, QObject* parent)
    : QObject(parent), main_(std::move(main)), query_(std::move(query)) {
    whenFound(main_, query_.suggestedEntities(), this,
              [this](std::vector<VideoEntity> found) { change([&] { state_.suggestionsArrived(std::move(found)); }); });
}

template <typename Change>
void VideoChooserViewModel::change(Change change) {
    // Comparing before and after makes answered fire only on the step from no answer to an answer;
    // a later change emits just changed. answered comes last, when the state and the QML bindings
    // are already up to date.
    const bool hadAnswer = state_.answer().has_value();
    change();
    Q_EMIT changed();
    if (!hadAnswer && state_.answer())
        Q_EMIT answered();
}

QVariantList VideoChooserViewModel::rows() const {
    QVariantList rows;
    for (const auto& video : state_.rows())
        rows.push_back(QVariantMap{{QStringLiteral("title"), qtText(video.title)},
                                   {QStringLiteral("detail"), qtText(video.detail)}});
    return rows;
}

int VideoChooserViewModel::currentRow() const {
    const auto selected = state_.selected();
    return selected ? static_cast<int>(*selected) : -1;
}

void VideoChooserViewModel::type(const QString& text) {
    std::optional<VideoChooserState::Search> search;
    // change() returns nothing, so the search leaves through the captured variable. It is empty
    // when the state wants no query for this text.
    change([&] { search = state_.typed(utf8(text)); });
    if (!search)
        return;
    whenFound(main_, query_.entitiesMatching(search->text), this,
              [this, number = search->number](std::vector<VideoEntity> found) {
                  change([&] { state_.searchAnswered(number, std::move(found)); });
              });
}

void VideoChooserViewModel::moveSelection(int rows) {
    change([&] { state_.moveSelection(rows); });
}

void VideoChooserViewModel::select(int row) {
    // A negative row, such as the -1 of currentRow(), would turn into a huge index in the cast, so
    // it is dropped without a signal.
    if (row >= 0)
        change([&] { state_.select(static_cast<std::size_t>(row)); });
}

void VideoChooserViewModel::choose() {
    change([&] { state_.choose(); });
}

void VideoChooserViewModel::chooseRow(int row) {
    if (row >= 0)
        change([&] { state_.chooseRow(static_cast<std::size_t>(row)); });
}

// This can emit answered, which VideoChooser answers by ending its session; its destructor
// therefore disconnects the signals before it calls this.
void VideoChooserViewModel::cancel() {
    change([&] { state_.cancel(); });
}

}  // namespace vistagon
