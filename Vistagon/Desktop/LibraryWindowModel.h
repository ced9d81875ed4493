#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Library/LibraryWindowState.h"

class QFileDialog;

namespace vistagon {

class LibraryListModel;

class StreamSheetViewModel;
class TelevisionsModel;
class ThreadPool;

/// The library window's state as Qt properties over `LibraryWindowState`: the view shows them and hands every action
/// back by row index; the state decides. Paths never reach the view. GUI thread, beside the model.
class LibraryWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY changed)
    Q_PROPERTY(bool canAddToQueue READ canAddToQueue NOTIFY changed)
    Q_PROPERTY(bool unwatchedOnly READ unwatchedOnly NOTIFY changed)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    Q_PROPERTY(QString televisionTitle READ televisionTitle NOTIFY changed)
    Q_PROPERTY(bool televisionMenuEnabled READ televisionMenuEnabled NOTIFY changed)
    /// One map per reachable TV: "name", "checked".
    Q_PROPERTY(QVariantList televisions READ televisions NOTIFY changed)
    /// One map per sidebar row: "kind" ("scope", "header", "addFolder", "addStream"), "icon", "title", "count" (0:
    /// none), "selected", "enabled", "tooltip", "folder" (whether it is a library folder's row).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString skippedFolders READ skippedFolders NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY changed)
    Q_PROPERTY(QString sharingCaption READ sharingCaption NOTIFY changed)
    Q_PROPERTY(bool canRescan READ canRescan NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(QString confirmationButton READ confirmationButton NOTIFY changed)
    /// The Add Stream sheet's view model while it is open, else null.
    Q_PROPERTY(QObject* streamSheet READ streamSheet NOTIFY changed)
    /// The list of the scope (LibraryListView.qml's `list`), over the window's own list state.
    Q_PROPERTY(QObject* list READ list CONSTANT)

public:
    LibraryWindowModel(TelevisionsModel& model, boost::asio::any_io_executor main, ThreadPool& pool,
                       QObject* parent = nullptr);
    ~LibraryWindowModel() override;

    /// The decisions behind the window, for the list that joins it.
    LibraryWindowState& state() { return *state_; }

    QString title() const;
    QString statusText() const;
    bool canPlay() const { return state_->canPlay(); }
    bool canAddToQueue() const { return state_->canAddToQueue(); }
    bool unwatchedOnly() const { return state_->list.unwatchedOnly; }
    QString search() const;
    QString televisionTitle() const;
    bool televisionMenuEnabled() const { return state_->televisionMenuEnabled(); }
    QVariantList televisions() const;
    QVariantList rows() const;
    QString skippedFolders() const;
    bool sharing() const { return state_->sharing(); }
    bool sharingEnabled() const { return state_->sharingEnabled(); }
    QString sharingCaption() const;
    bool canRescan() const { return state_->canRescan(); }
    bool confirming() const { return state_->pendingSharing.has_value(); }
    QString confirmationButton() const;
    QObject* streamSheet() const;
    QObject* list() const;

    /// The icon of a system symbol ("tv", "checkmark", "arrow.clockwise").
    Q_INVOKABLE QString icon(const QString& symbol) const;
    /// A scope row was clicked; an add row opens its picker or sheet.
    Q_INVOKABLE void activateRow(int row);
    Q_INVOKABLE void revealFolder(int row);
    Q_INVOKABLE void removeFolder(int row);
    Q_INVOKABLE void setSharing(bool on);
    Q_INVOKABLE void confirmSharing();
    Q_INVOKABLE void cancelSharing();
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void play();
    Q_INVOKABLE void addToQueue();
    Q_INVOKABLE void chooseTelevision(int index);
    Q_INVOKABLE void setUnwatchedOnly(bool unwatchedOnly);
    Q_INVOKABLE void setSearch(const QString& search);
    /// Opens the folder picker, one folder per pick.
    Q_INVOKABLE void pickFolder();
    /// Opens the Add Stream sheet.
    Q_INVOKABLE void addStream();

Q_SIGNALS:
    void changed();

private:
    void act(const std::function<void()>& action);

    std::unique_ptr<LibraryWindowState> state_;
    LibraryListModel* list_ = nullptr;  // a child: it goes with the window model
    QPointer<QFileDialog> picker_;
    QPointer<StreamSheetViewModel> sheet_;
};

}  // namespace vistagon
