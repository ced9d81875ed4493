#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "Vistagon/Core/Subscription.h"
#include "Vistagon/Core/Tiles/PositionSlider.h"
#include "Vistagon/Desktop/TelevisionListModel.h"

class QCloseEvent;
class QKeyEvent;
class QQuickWindow;
class QWindow;
class QTimer;

namespace vistagon {

class Defaults;
class TelevisionsModel;
struct Television;

/// The main window's view model: the window's content, dialogs and tiles as Qt properties over the television model
/// and the window's own state, and the window's actions forwarded to Core's decisions. Follows the model's changes on
/// the GUI thread, gathered into one update per turn of the event loop. GUI thread; the model outlives it.
class MainWindowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* televisions READ televisions CONSTANT)
    Q_PROPERTY(bool searching READ searching NOTIFY contentChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY contentChanged)
    Q_PROPERTY(QString emptyState READ emptyState NOTIFY contentChanged)
    Q_PROPERTY(QString status READ status NOTIFY contentChanged)
    Q_PROPERTY(QString banner READ banner NOTIFY contentChanged)
    Q_PROPERTY(bool sendsReport READ sendsReport NOTIFY contentChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY dialogsChanged)
    Q_PROPERTY(QString renameMessage READ renameMessage NOTIFY dialogsChanged)
    Q_PROPERTY(QString nameDraft READ nameDraft NOTIFY dialogsChanged)
    Q_PROPERTY(bool choosingTelevision READ choosingTelevision NOTIFY dialogsChanged)
    Q_PROPERTY(QString choiceMessage READ choiceMessage NOTIFY dialogsChanged)
    Q_PROPERTY(QStringList choiceButtons READ choiceButtons NOTIFY dialogsChanged)

public:
    /// What the window's actions use besides the model.
    struct Services {
        /// The main executor, the clock of the waits, the pool, bringing the window up, the unsupported-file
        /// signals and the Now Playing refresh.
        MainWindowServices window;
        Defaults* defaults = nullptr;
        /// Refresh: a new search for TVs.
        std::function<void()> refresh = {};
        /// Opens another window by its identifier ("library", "settings").
        std::function<void(const QString&)> openWindow = {};
        /// The message of the crash report that waits to be sent, and sending it.
        std::function<std::optional<std::string>()> pendingReport = {};
        std::function<void()> sendReport = {};
        /// This computer's output level (0…1, none when unknown) and setting it.
        std::function<std::optional<double>()> computerLevel = {};
        std::function<void(double)> setComputerLevel = {};
        /// Whether the desktop has a tray host now.
        std::function<bool()> trayAvailable = {};
        /// Takes the application's quit hook out of its place, so that it runs once.
        std::function<std::function<boost::asio::awaitable<void>()>()> takeQuitHook = {};
        /// Ends the event loop, after the quit hook.
        std::function<void()> endApplication = {};
        /// The view models of a tile's sound button and sleep-timer menu for the TV with a device URL, made as
        /// children of `parent`; none: the tile shows neither.
        std::function<QObject*(const std::string& deviceURL, QObject* parent)> soundControls = {};
        std::function<QObject*(const std::string& deviceURL, QObject* parent)> sleepTimer = {};
    };

    MainWindowViewModel(TelevisionsModel& model, Services services, QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    /// Takes the window's close and key presses, keeping it weakly.
    void attach(QQuickWindow* window);
    MainWindowState& state() { return state_; }

    QObject* televisions() const;
    TelevisionListModel& list() const { return *list_; }
    bool searching() const { return content_.searching; }
    bool refreshEnabled() const { return content_.refreshEnabled; }
    QString emptyState() const;
    QString status() const;
    QString banner() const;
    bool sendsReport() const { return content_.banner && content_.banner->sendsReport; }
    bool renaming() const { return state_.renamingTelevision->has_value(); }
    QString renameMessage() const;
    QString nameDraft() const;
    bool choosingTelevision() const;
    QString choiceMessage() const;
    QStringList choiceButtons() const;

    /// The title mark's colours, symbol then name, for an active or inactive window.
    Q_INVOKABLE QVariantList titleMarkColours(bool active) const;
    /// The desktop icon that stands in for a symbol.
    Q_INVOKABLE QString iconName(const QString& symbol) const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openLibrary();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void sendReport();

    /// "Rename…" of a tile's row; then "Rename" with the field's text, or the dialog closing otherwise.
    Q_INVOKABLE void beginRename(int row);
    Q_INVOKABLE void confirmRename(const QString& draft);
    Q_INVOKABLE void cancelRename();
    /// "Use the TV’s Own Name" and "Forget This TV" of a tile's row.
    Q_INVOKABLE void useOwnName(int row);
    Q_INVOKABLE void forget(int row);

    /// A button of "Play on Which TV?", by its position; then "Cancel", Escape or the dialog closing otherwise.
    Q_INVOKABLE void chooseTelevision(int button);
    Q_INVOKABLE void cancelTelevisionChoice();

    /// "Video or Photo File…" and "Photo Folder…" of a tile's row: the chooser opens over the window.
    Q_INVOKABLE void chooseFile(int row);
    Q_INVOKABLE void choosePhotoFolder(int row);
    /// The chooser's answer as its text shows it, for a TV; what the dialogs hand back.
    void fileChosen(const std::string& device, const std::string& answer, bool photoFolder);

    /// The pointer entered a tile.
    Q_INVOKABLE void enterTile(int row);

    // ---- A tile's controls, by the tile's row ----

    /// The header's gear and "TV Settings…"; the Open menu's "Library…", "Photos Library…" and "Stream URL…".
    Q_INVOKABLE void openTelevisionSettings(int row);
    /// The sound button's and the sleep-timer menu's view models of a row's TV, made once per TV; null without.
    Q_INVOKABLE QObject* soundControls(int row);
    Q_INVOKABLE QObject* sleepTimer(int row);
    Q_INVOKABLE void openLibraryBrowser(int row);
    Q_INVOKABLE void openPhotosLibrary(int row);
    Q_INVOKABLE void openStreamSheet(int row);
    /// The transport row.
    Q_INVOKABLE void startOver(int row);
    Q_INVOKABLE void previousVideo(int row);
    Q_INVOKABLE void skip(int row, int seconds);
    Q_INVOKABLE void playPause(int row);
    Q_INVOKABLE void nextVideo(int row);
    Q_INVOKABLE void showTracks(int row);
    Q_INVOKABLE void stop(int row);
    /// The position slider: a drag's value, the release, the pointer over it and the right-hand time's button.
    Q_INVOKABLE void scrub(int row, double seconds);
    Q_INVOKABLE void releaseSlider(int row);
    /// The bubble while the pointer is at `x` over a slider `width` wide: "text", "x" and "y"; empty without one.
    Q_INVOKABLE QVariantMap hoverBubble(int row, double x, double width, bool hasPreview);
    Q_INVOKABLE void endHover(int row);
    Q_INVOKABLE void toggleRemainingTime();
    /// The photo rows.
    Q_INVOKABLE void previousPhoto(int row);
    Q_INVOKABLE void nextPhoto(int row);
    Q_INVOKABLE void photoMainButton(int row);
    Q_INVOKABLE void chooseSlideshowInterval(int seconds);
    /// The resume offer.
    Q_INVOKABLE void playResumeOffer(int row);
    Q_INVOKABLE void forgetResumeOffer(int row);
    /// Up Next.
    Q_INVOKABLE void playNextInQueue(int row);
    Q_INVOKABLE void playQueuedNow(int row, int index);
    Q_INVOKABLE void removeQueued(int row, int index);
    Q_INVOKABLE void moveQueuedToTop(int row, int index);
    Q_INVOKABLE void clearQueue(int row);
    Q_INVOKABLE QString queuePayload(int row, int index) const;
    /// A drop on queue row `target`: whether it was taken.
    Q_INVOKABLE bool dropOnQueue(int row, const QStringList& texts, int target);
    /// "Add to Queue…": a chooser of videos, copied DVDs and disc images.
    Q_INVOKABLE void chooseQueueVideos(int row);
    /// Files dropped on a tile, the raw "text/uri-list" bytes: whether the tile took them.
    Q_INVOKABLE bool acceptsDrop(int row) const;
    Q_INVOKABLE bool dropFiles(int row, const QByteArray& uriList);

    /// Quit (the menu, Ctrl+Q, the tray, SIGTERM): once the quit hook ended, or 2 s passed, the application ends.
    Q_INVOKABLE void quit();

    bool eventFilter(QObject* watched, QEvent* event) override;

    /// Reads the window's content anew on the next turn of the event loop: for changes outside the model.
    void scheduleUpdate();

Q_SIGNALS:
    void contentChanged();
    void dialogsChanged();

private:
    void update();
    QObject* tileControls(int row, std::map<std::string, QPointer<QObject>>& made,
                          const std::function<QObject*(const std::string&, QObject*)>& make);
    std::optional<Television> televisionAt(int row) const;
    void openChooser(int row, bool photoFolder);
    bool keyPressed(QKeyEvent* event);
    void closing(QCloseEvent* event);
    std::vector<TelevisionListModel::Row> rows() const;
    void startTask(boost::asio::awaitable<void> task);
    /// Shows or takes away the sheets and pickers that the window's state asks for.
    void followSheets();
    void showLibraryBrowser(const Television& television);
    void closeLibraryBrowser();
    void showPhotoPicker();
    /// A chooser's files as paths; none, with the model's error said, when an answer matches two entries.
    std::optional<std::vector<std::filesystem::path>> chosenFiles(const QStringList& answers);
    void stepPhoto(int row, int step);
    bool trackButtonShown(const Television& television) const;

    TelevisionsModel& model_;
    Services services_;
    MainWindowState state_;
    PositionSliderState slider_;
    WindowContent content_;
    std::unique_ptr<TelevisionListModel> list_;
    // As a window: it is no Qt Quick window any more while it is destroyed.
    QPointer<QWindow> window_;
    QPointer<QObject> chooser_;
    QPointer<QQuickWindow> streamSheet_;
    /// The library browser's sheet and the device URL of its TV, while it shows.
    QPointer<QQuickWindow> librarySheet_;
    std::string librarySheetDevice_;
    /// Whether the audio-and-subtitles button shows, by device URL and file; asked once on the pool.
    mutable std::map<std::pair<std::string, std::string>, std::optional<bool>> trackButtons_;
    QTimer* tick_ = nullptr;
    bool updateScheduled_ = false;
    bool quitting_ = false;
    Subscription modelFields_;
    Subscription stateFields_;
    /// The tiles' sound and sleep-timer view models, by device URL.
    std::map<std::string, QPointer<QObject>> soundControls_;
    std::map<std::string, QPointer<QObject>> sleepTimers_;
};

}  // namespace vistagon
