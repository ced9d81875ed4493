#include "Vistagon/Desktop/LibraryBrowserViewModel.h"

#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

LibraryBrowserViewModel::LibraryBrowserViewModel(TelevisionsModel& model, Television television,
                                                 std::string televisionName, boost::asio::any_io_executor main,
                                                 ThreadPool* pool, QObject* parent)
    : QObject(parent), state_(model, std::move(television), std::move(televisionName)),
      list_(new LibraryListModel(model, state_.list, std::move(main), pool, this)) {
    // A double click plays and closes: the sheet hears of it with the list's change.
    connect(list_, &LibraryListModel::changed, this, &LibraryBrowserViewModel::changed);
}

// The list model reads the state's list: it goes first.
LibraryBrowserViewModel::~LibraryBrowserViewModel() { delete list_; }

QString LibraryBrowserViewModel::title() const { return qtText(state_.title()); }
QObject* LibraryBrowserViewModel::list() const { return list_; }
QString LibraryBrowserViewModel::hint() const { return qtText(state_.hint()); }

void LibraryBrowserViewModel::play() {
    state_.confirm();
    Q_EMIT changed();
}

void LibraryBrowserViewModel::addToQueue() {
    state_.addSelectionToQueue();
    Q_EMIT changed();
}

void LibraryBrowserViewModel::cancel() {
    state_.cancel();
    Q_EMIT changed();
}

}  // namespace vistagon
