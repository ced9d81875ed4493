#pragma once

// The per-TV library browser for QML (LibraryBrowserSheet.qml, whose `browser` this is).
//
// Owner's side: make it when the user asks to pick something for a TV; it reads the library, counts the feature and
// keeps its own list. Once `dismissed` turns true the sheet has closed (after a play, a queue or a cancel) and the
// owner may delete it. The model and the pool outlive it. GUI thread only.

#include <string>

#include <QObject>
#include <QString>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Library/LibraryBrowserState.h"

namespace vistagon {

class LibraryListModel;
class ThreadPool;

class LibraryBrowserViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QObject* list READ list CONSTANT)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY changed)
    Q_PROPERTY(bool canAddToQueue READ canAddToQueue NOTIFY changed)
    Q_PROPERTY(bool dismissed READ dismissed NOTIFY changed)

public:
    LibraryBrowserViewModel(TelevisionsModel& model, Television television, std::string televisionName,
                            boost::asio::any_io_executor main, ThreadPool* pool, QObject* parent = nullptr);
    ~LibraryBrowserViewModel() override;

    QString title() const;
    QObject* list() const;
    LibraryListModel& listModel() const { return *list_; }
    QString hint() const;
    bool canPlay() const { return state_.canPlay(); }
    bool canAddToQueue() const { return state_.canAddToQueue(); }
    bool dismissed() const { return state_.dismissed; }

    /// "Play" and Return.
    Q_INVOKABLE void play();
    Q_INVOKABLE void addToQueue();
    /// "Cancel", Escape and closing the window.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    LibraryBrowserState state_;
    LibraryListModel* list_;
};

}  // namespace vistagon
