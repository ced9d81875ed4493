/*
 * Feeds the main window's QML from the televisions model and the window's state, and turns clicks,
 * keys, drops and dialog answers into calls on them. A changed field queues one `update`, which
 * works out the window's content, refreshes the tile rows and opens or closes the library browser
 * and the photo picker to match their state fields. Tile actions arrive as row numbers and are
 * resolved to a TV, or its device address, at the time of the call; a row without one does
 * nothing. Longer work runs as detached coroutines on the main executor. The file choosers share
 * `chooser_`, so only one is up at a time.
 */
#include "Vistagon/Desktop/MainWindowViewModel.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/MainWindow/FilePanels.h"
#include "Vistagon/Core/MainWindow/MainWindowDialogs.h"
#include "Vistagon/Core/MainWindow/MainWindowKeys.h"
#include "Vistagon/Core/MainWindow/WindowLifecycle.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/PhotoRows.h"
#include "Vistagon/Core/Tiles/ResumeOfferRow.h"
#include "Vistagon/Core/Tiles/TileState.h"
#include "Vistagon/Core/Tiles/TransportRow.h"
#include "Vistagon/Core/Tiles/UpNextPanel.h"
#include "Vistagon/Desktop/LibraryBrowserViewModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/StreamSheetViewModel.h"
#include "Vistagon/Desktop/TelevisionTileRow.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

namespace {

// Never deleted, so that it can still be used while other statics are destroyed at exit.
const Logger& mainWindowLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "MainWindow");
    return logger;
}

// A task the window starts and nobody keeps; its outcome reaches the model's error line.
template <typename T>
void startUnkept(const boost::asio::any_io_executor& main, boost::asio::awaitable<T> task) {
    // Drops the result, so that tasks of differing types can be started alike. The task is a
    // parameter and not a capture, because a parameter is moved into the coroutine's frame while a
    // capture would die with this lambda when the function returns.
    auto discarding = [](boost::asio::awaitable<T> task) -> boost::asio::awaitable<void> { co_await std::move(task); };
    boost::asio::co_spawn(main, discarding(std::move(task)), boost::asio::detached);
}

QColor qtColour(const Colour& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.opacity));
}

// Nothing for other keys, which `keyPressed` then leaves to the item that has the focus.
std::optional<WindowKey> windowKey(int key) {
    switch (key) {
    case Qt::Key_Space: return WindowKey::space;
    case Qt::Key_Left: return WindowKey::left;
    case Qt::Key_Right: return WindowKey::right;
    case Qt::Key_Up: return WindowKey::up;
    case Qt::Key_Down: return WindowKey::down;
    default: return std::nullopt;
    }
}

// A chooser's name filter: "*.mkv *.mp4 …".
QString namePatterns(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const auto& extension : extensions)
        patterns.append(QStringLiteral("*.") + qtText(extension));
    return patterns.join(' ');
}

// Qt's own chooser, which, unlike the desktop portal's, can take a copied DVD's folder as the answer when it is
// confirmed instead of entering it.
class TelevisionFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Set only when a folder was taken as the choice; otherwise the answer is in `selectedFiles`.
    std::optional<std::string> answer;

    // In a mode for files, the base class would enter a selected folder. Calling `QDialog::accept`
    // directly closes the dialog instead, but it also skips the base class's file signals, which
    // is why `openChooser` listens to `finished`.
    void accept() override {
        const auto selected = selectedFiles();
        if (selected.size() == 1) {
            const auto folder = std::filesystem::path(selected.front().toLocal8Bit().toStdString());
            // Where folders are the normal answer, the base class already accepts them.
            if (fileMode() != QFileDialog::Directory && takesFolderAsChoice(folder)) {
                answer = utf8(selected.front());
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

// Subscribes first and then runs `update` directly, so the content is there when the constructor
// returns. Later changes come through `scheduleUpdate`.
MainWindowViewModel::MainWindowViewModel(TelevisionsModel& model, Services services, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)),
      list_(std::make_unique<TelevisionListModel>([this] { return rows(); })) {
    modelFields_ = model_.observeFields([this](std::string_view) { scheduleUpdate(); });
    stateFields_ = state_.changes.subscribe([this](std::string_view) { scheduleUpdate(); });
    if (services_.defaults)
        slider_.showRemainingTime = services_.defaults->boolValue("showRemainingTime").value_or(false);
    // The sliders move on between samples: their rows are read again every second.
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { list_->refresh(); });
    tick_->start();
    update();
}

// The chooser and the two sheets have no parent that would delete them. Those already closed have
// left a null pointer, which is harmless to delete.
MainWindowViewModel::~MainWindowViewModel() {
    if (window_)
        window_->removeEventFilter(this);
    delete chooser_.data();
    delete streamSheet_.data();
    delete librarySheet_.data();
}

void MainWindowViewModel::attach(QQuickWindow* window) {
    // Takes the filter off the former window, so that its keys and closing no longer reach this
    // object.
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window)
        window->installEventFilter(this);
    // A sheet asked for before there was a window shows now.
    scheduleUpdate();
}

QObject* MainWindowViewModel::televisions() const { return list_.get(); }

// Many fields change in one step of the model: the window follows once, after it.
void MainWindowViewModel::scheduleUpdate() {
    // Ten fields changed in one step set the flag once and queue one update, not ten.
    if (updateScheduled_)
        return;
    updateScheduled_ = true;
    // Queued on this object, so a call still waiting when it is destroyed is dropped with it.
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void MainWindowViewModel::update() {
    // Cleared before the work: a field set further down, as `followSheets` may do, has to be able
    // to queue another update.
    updateScheduled_ = false;
    auto content = windowContent(model_, services_.pendingReport ? services_.pendingReport() : std::nullopt);
    // Bindings to the content are read again only when it differs. The dialogs' texts are not
    // compared, so their signal goes out on each update.
    if (content != content_) {
        content_ = std::move(content);
        Q_EMIT contentChanged();
    }
    list_->refresh();
    Q_EMIT dialogsChanged();
    followSheets();
}

void MainWindowViewModel::followSheets() {
    const auto& browsing = state_.libraryBrowserTelevision.get();
    // Closing comes before opening. If the sheet shows TV A and the field now names TV B, the
    // first test closes A's sheet and clears the pointer, and the second opens B's in the same
    // pass.
    if (librarySheet_ && (!browsing || browsing->controlURL != librarySheetDevice_))
        closeLibraryBrowser();
    if (browsing && !librarySheet_)
        showLibraryBrowser(*browsing);
    // Three cases: no chooser is up, so the picker opens; the picker itself is up, so nothing
    // happens; or another chooser is up, and the request ends as a pick of no files.
    if (state_.showPhotoPicker.get()) {
        // Another chooser is up: the picker cannot be, and is not left waiting to pop up later.
        if (!chooser_)
            showPhotoPicker();
        else if (chooser_->objectName() != QLatin1String("photoPickerDialog"))
            photoPickerClosed(model_, state_, {}, services_.window.main);
    }
}

void MainWindowViewModel::showLibraryBrowser(const Television& television) {
    // Without a window or its QML engine the field stays set, so a later update, such as the one
    // `attach` queues, tries again.
    auto* engine = window_ ? qmlEngine(window_.data()) : nullptr;
    if (engine == nullptr)
        return;
    auto* browser = new LibraryBrowserViewModel(model_, television, tileName(television), services_.window.main,
                                                services_.window.pool);
    // Given its parent window before it shows itself, so that it is that window's modal sheet from the start.
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/LibraryBrowserSheet.qml")));
    // Creation is split in two so that the properties and the parent window can be set before
    // `completeCreate` finishes the bindings.
    auto* object = component.beginCreate(engine->rootContext());
    auto* made = qobject_cast<QQuickWindow*>(object);
    if (made == nullptr) {
        mainWindowLog().error("The library browser could not be made: {}", utf8(component.errorString()));
        // Something was made, but not a window. An object that was begun has to be completed
        // before it may be deleted.
        if (object != nullptr) {
            component.completeCreate();
            delete object;
        }
        delete browser;
        // Cleared, as otherwise each later update would try and fail again.
        state_.libraryBrowserTelevision.set(std::nullopt);
        return;
    }
    component.setInitialProperties(made, {{QStringLiteral("browser"), QVariant::fromValue<QObject*>(browser)}});
    made->setTransientParent(window_.data());
    component.completeCreate();
    // The sheet's items go before the browser they read.
    browser->setParent(made);
    librarySheet_ = made;
    librarySheetDevice_ = television.controlURL;
    // Play, Add to Queue, Cancel, Escape and closing the sheet all end in its dismissal, which clears the field.
    connect(browser, &LibraryBrowserViewModel::changed, this, [this, browser] {
        // A closed sheet lives on until the event loop deletes it. The check of the parent keeps a
        // late signal from such a sheet from clearing a field that may already name another TV.
        if (browser->dismissed() && browser->parent() == librarySheet_.data())
            state_.libraryBrowserTelevision.set(std::nullopt);
    });
    made->show();
    made->requestActivate();
}

void MainWindowViewModel::closeLibraryBrowser() {
    // The pointer is cleared before the sheet is hidden, so a dismissal that hiding brings about
    // no longer matches the current sheet and leaves the field alone.
    auto* sheet = librarySheet_.data();
    librarySheet_.clear();
    librarySheetDevice_.clear();
    if (sheet != nullptr) {
        sheet->hide();
        sheet->deleteLater();
    }
}

void MainWindowViewModel::showPhotoPicker() {
    const auto options = photosPickerPanel();
    auto* dialog = new QFileDialog();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `followSheets` tells the picker from other choosers by this name.
    dialog->setObjectName("photoPickerDialog");
    dialog->setFileMode(options.choosesSeveral ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(namePatterns(options.extensions));
    if (options.startFolder)
        dialog->setDirectory(qtPath(*options.startFolder));
    // Any way of closing it ends the picker; only a confirmed choice is a pick.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        // Stays empty when the dialog is cancelled and also when `chosenFiles` refuses an entry;
        // both close the picker without a pick.
        std::vector<std::filesystem::path> picked;
        if (result == QDialog::Accepted) {
            if (auto chosen = chosenFiles(dialog->selectedFiles()))
                picked = std::move(*chosen);
        }
        photoPickerClosed(model_, state_, std::move(picked), services_.window.main);
    });
    chooser_ = dialog;
    dialog->open();
}

std::optional<std::vector<std::filesystem::path>> MainWindowViewModel::chosenFiles(const QStringList& answers) {
    // All or nothing, in the order given: if the second of three answers throws, the first is
    // dropped as well and the error is shown.
    std::vector<std::filesystem::path> chosen;
    try {
        for (const auto& answer : answers)
            chosen.push_back(chosenPath(utf8(answer)));
    } catch (const std::exception& error) {
        // Two entries that show alike: a clear error, never the other file.
        model_.error.set(error.what());
        return std::nullopt;
    }
    return chosen;
}

std::vector<TelevisionListModel::Row> MainWindowViewModel::rows() const {
    std::vector<TelevisionListModel::Row> made;
    // Read once, so that all tiles of one pass are reckoned from the same moment.
    const auto now = services_.window.clock ? services_.window.clock->wallNow() : WallTime::clock::now();
    for (const auto& television : model_.televisions.get())
        made.push_back(televisionTileRow(model_, television, {&slider_, now, trackButtonShown(television)}));
    return made;
}

// The first question about a file reads it: asked on the pool, once per TV and file, the row redrawn with the answer.
bool MainWindowViewModel::trackButtonShown(const Television& television) const {
    const auto server = model_.running.get();
    if (!server || !services_.window.pool)
        return false;
    const auto facts = tileFacts(model_, television);
    if (!facts.servedFile)
        return false;
    // The address is part of the key, because the answer depends on the TV as well as on the file.
    const auto key = std::make_pair(television.controlURL, facts.servedFile->string());
    auto& known = trackButtons_[key];
    // An empty optional means the question was never asked, which differs from an answer of false.
    if (known.has_value())
        return *known;
    if (trackButtons_.size() > 256)
        trackButtons_.clear();
    known = false;
    // All it needs comes in as parameters, which live in the coroutine's frame; the lambda itself
    // is gone before the pool answers. The shared pointer keeps the server alive during the read,
    // and the `QPointer` shows whether the view model still exists afterwards.
    auto asking = [](QPointer<const MainWindowViewModel> self, ThreadPool& pool,
                     std::shared_ptr<RunningMediaServer> server, std::filesystem::path file, Television television,
                     std::pair<std::string, std::string> key) -> boost::asio::awaitable<void> {
        bool shown = false;
        try {
            // Capturing by reference works here because the frame stays in place while the
            // coroutine waits.
            shown = co_await pool.run([&] { return vistagon::trackButtonShown(server.get(), file, television); });
        } catch (const std::exception& error) {
            // A file that cannot be read counts as one without the button.
            mainWindowLog().error("The tracks of a file could not be read: {}", error.what());
        }
        if (!self)
            co_return;
        self->trackButtons_[key] = shown;
        // The row was drawn without the button, so only a yes needs a redraw.
        if (shown)
            const_cast<MainWindowViewModel*>(self.data())->scheduleUpdate();
    };
    boost::asio::co_spawn(services_.window.main,
                          asking(QPointer<const MainWindowViewModel>(this), *services_.window.pool, server,
                                 *facts.servedFile, television, key),
                          boost::asio::detached);
    // Drawing never waits for the file: the button is left out now and appears with a later
    // update.
    return false;
}

// For tasks without a result; those that return one go through `startUnkept`. In both, an
// exception that leaves the task is dropped.
void MainWindowViewModel::startTask(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(services_.window.main, std::move(task), boost::asio::detached);
}

std::optional<Television> MainWindowViewModel::televisionAt(int row) const {
    // The row counts in the list as last refreshed, while the TV is read from the model now. One
    // that has left the model gives nothing, even if its tile is still shown.
    const auto device = list_->device(row);
    if (device.empty())
        return std::nullopt;
    return model_.television(device);
}

// These three read the copy that `update` made, not the model, so they change only together with
// `contentChanged`.
QString MainWindowViewModel::emptyState() const { return content_.emptyState ? qtText(*content_.emptyState) : ""; }
QString MainWindowViewModel::status() const { return content_.status ? qtText(*content_.status) : ""; }
QString MainWindowViewModel::banner() const { return content_.banner ? qtText(content_.banner->text) : ""; }

QString MainWindowViewModel::renameMessage() const {
    // Read straight from the state, like the other dialog texts; `dialogsChanged` tells QML to ask
    // again.
    const auto message = vistagon::renameMessage(state_.renamingTelevision.get());
    return message ? qtText(*message) : QString();
}

QString MainWindowViewModel::nameDraft() const { return qtText(state_.televisionNameDraft.get()); }

bool MainWindowViewModel::choosingTelevision() const { return televisionChoice(model_, state_).has_value(); }

QString MainWindowViewModel::choiceMessage() const {
    const auto choice = televisionChoice(model_, state_);
    return choice ? qtText(choice->message) : QString();
}

QStringList MainWindowViewModel::choiceButtons() const {
    QStringList titles;
    // The order is that of the button numbers `chooseTelevision` takes.
    if (const auto choice = televisionChoice(model_, state_))
        for (const auto& button : choice->buttons)
            titles.append(qtText(button.title));
    return titles;
}

QVariantList MainWindowViewModel::titleMarkColours(bool active) const {
    const auto mark = titleMark(active);
    // QML tells the two by position: the symbol's colour, then the name's.
    return {qtColour(mark.symbol), qtColour(mark.name)};
}

QString MainWindowViewModel::iconName(const QString& symbol) const {
    return qtText(SymbolIcons::iconName(utf8(symbol)));
}

void MainWindowViewModel::refresh() {
    // Checked here too, so a call that comes while the content has refreshing disabled does
    // nothing.
    if (content_.refreshEnabled && services_.refresh)
        services_.refresh();
}

void MainWindowViewModel::openLibrary() {
    if (services_.openWindow)
        services_.openWindow(QStringLiteral("library"));
}

void MainWindowViewModel::openSettings() {
    if (services_.openWindow)
        services_.openWindow(QStringLiteral("settings"));
}

void MainWindowViewModel::sendReport() {
    if (services_.sendReport)
        services_.sendReport();
    // The pending report comes from a callback and not from an observed field, so nothing else
    // would bring the banner up to date.
    scheduleUpdate();
}

void MainWindowViewModel::beginRename(int row) {
    if (const auto television = televisionAt(row))
        vistagon::beginRename(state_, *television);
}

void MainWindowViewModel::confirmRename(const QString& draft) {
    // The free function gets the state and no text, so the draft has to be stored there first.
    state_.televisionNameDraft.set(utf8(draft));
    vistagon::confirmRename(model_, state_, services_.window);
}

// The qualifier is needed: inside the class, the plain name would find this method and not the
// free function.
void MainWindowViewModel::cancelRename() { vistagon::cancelRename(state_); }

void MainWindowViewModel::useOwnName(int row) {
    // No name is passed, which is what sets this apart from a rename.
    if (const auto television = televisionAt(row))
        renameTelevision(model_, *television, std::nullopt, services_.window.updateNowPlaying);
}

void MainWindowViewModel::forget(int row) {
    if (const auto television = televisionAt(row))
        model_.forget(*television);
}

void MainWindowViewModel::chooseTelevision(int button) {
    // Worked out again, since the choice may have changed or gone after the buttons were drawn;
    // the bounds test covers a shorter list.
    const auto choice = televisionChoice(model_, state_);
    if (!choice || button < 0 || button >= static_cast<int>(choice->buttons.size()))
        return;
    vistagon::chooseTelevision(model_, state_, choice->buttons[static_cast<std::size_t>(button)].device,
                               services_.window.main);
}

void MainWindowViewModel::cancelTelevisionChoice() { vistagon::cancelTelevisionChoice(state_); }

void MainWindowViewModel::chooseFile(int row) { openChooser(row, false); }
void MainWindowViewModel::choosePhotoFolder(int row) { openChooser(row, true); }

void MainWindowViewModel::openChooser(int row, bool photoFolder) {
    const auto television = televisionAt(row);
    // One chooser at a time: a second request is ignored until the first has closed and its
    // pointer is null.
    if (!television || chooser_)
        return;
    clearSlideshowTelevision(model_);
    const auto options = photoFolder ? photoFolderPanel() : playFilePanel(*services_.defaults);
    auto* dialog = new TelevisionFileDialog();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A panel without extensions is one that chooses a folder.
    dialog->setFileMode(options.extensions.empty() ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (options.extensions.empty())
        dialog->setOption(QFileDialog::ShowDirsOnly);
    if (options.startFolder)
        dialog->setDirectory(qtPath(*options.startFolder));
    if (!options.extensions.empty())
        dialog->setNameFilter(namePatterns(options.extensions));
    if (options.prompt)
        dialog->setLabelText(QFileDialog::Accept, qtText(*options.prompt));
    if (options.message)
        dialog->setWindowTitle(qtText(*options.message));
    dialog->setObjectName(photoFolder ? "photoFolderDialog" : "playFileDialog");
    // The device address is kept instead of the row, because rows can shift while the dialog is
    // open.
    connect(dialog, &QDialog::finished, this, [this, dialog, device = television->controlURL, photoFolder](int result) {
        if (result != QDialog::Accepted)
            return;
        // A folder taken as the choice goes first; otherwise it is the first selected entry.
        auto answer = dialog->answer;
        if (!answer && !dialog->selectedFiles().isEmpty())
            answer = utf8(dialog->selectedFiles().front());
        if (answer)
            fileChosen(device, *answer, photoFolder);
    });
    chooser_ = dialog;
    dialog->open();
}

void MainWindowViewModel::fileChosen(const std::string& device, const std::string& answer, bool photoFolder) {
    // Looked up again, since the TV may have left the model while the dialog was open; then the
    // choice is dropped.
    auto television = model_.television(device);
    if (!television)
        return;
    std::filesystem::path file;
    try {
        file = chosenPath(answer);
    } catch (const std::exception& error) {
        // Two entries that show alike: a clear error, never the other file.
        model_.error.set(error.what());
        return;
    }
    if (photoFolder)
        startUnkept(services_.window.main,
                    showPhotoFolder(model_, std::move(file), std::move(*television), *services_.window.pool));
    else
        startUnkept(services_.window.main, model_.playFile(std::move(file), std::move(*television)));
}

void MainWindowViewModel::enterTile(int row) {
    if (const auto television = televisionAt(row))
        vistagon::enterTile(model_, *television);
}

void MainWindowViewModel::openTelevisionSettings(int row) {
    if (auto television = televisionAt(row))
        state_.settingsTelevision.set(std::move(television));
}

QObject* MainWindowViewModel::soundControls(int row) {
    return tileControls(row, soundControls_, services_.soundControls);
}

QObject* MainWindowViewModel::sleepTimer(int row) { return tileControls(row, sleepTimers_, services_.sleepTimer); }

QObject* MainWindowViewModel::tileControls(int row, std::map<std::string, QPointer<QObject>>& made,
                                           const std::function<QObject*(const std::string&, QObject*)>& make) {
    const auto television = televisionAt(row);
    if (!television || !make)
        return nullptr;
    // Kept by address and not by row, so a TV keeps its controls when the tiles move. They are
    // made on the first request, and again if the earlier object was deleted, which leaves the
    // pointer null.
    auto& controls = made[television->controlURL];
    if (!controls)
        controls = make(television->controlURL, this);
    return controls.data();
}

void MainWindowViewModel::openLibraryBrowser(int row) {
    // Only sets the field; the update this queues opens the sheet in `followSheets`.
    if (auto television = televisionAt(row))
        state_.libraryBrowserTelevision.set(std::move(television));
}

void MainWindowViewModel::openPhotosLibrary(int row) {
    auto television = televisionAt(row);
    if (!television)
        return;
    clearSlideshowTelevision(model_);
    // Both fields are set before the queued update opens the picker, so the TV is known by then.
    state_.photoTelevision.set(std::move(television));
    state_.showPhotoPicker.set(true);
}

void MainWindowViewModel::openStreamSheet(int row) {
    auto television = televisionAt(row);
    auto* engine = window_ ? qmlEngine(window_.data()) : nullptr;
    // Unlike the library browser, this sheet opens right here and does not wait for a window:
    // without an engine, or with a sheet still up, the request is dropped.
    if (!television || !engine || streamSheet_)
        return;
    clearSlideshowTelevision(model_);
    state_.streamTelevision.set(television);
    // The sheet plays what it is handed on its TV, then closes; any way of closing it clears the window's field.
    auto* sheet = new StreamSheetViewModel(
        StreamURLSheet::Open{},
        [this, television = *television](const StreamURLSheet::Submission& submission) mutable {
            startUnkept(services_.window.main,
                        model_.openStream(submission.link, submission.title, submission.addToLibrary, television));
        },
        this);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/StreamSheet.qml")));
    auto* made = qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("sheet"), QVariant::fromValue<QObject*>(sheet)}}));
    // Undoes the steps taken so far, so the field does not name a TV with no sheet to show for it.
    if (made == nullptr) {
        mainWindowLog().error("The stream sheet could not be made: {}", utf8(component.errorString()));
        delete sheet;
        state_.streamTelevision.set(std::nullopt);
        return;
    }
    made->setTransientParent(window_.data());
    streamSheet_ = made;
    connect(sheet, &StreamSheetViewModel::changed, this, [this, sheet, made] {
        // Other changes of the sheet are passed over. Both objects are deleted later, as the sheet
        // is the sender of this signal; `streamSheet_` becomes null only when the window is really
        // gone.
        if (!sheet->dismissed())
            return;
        state_.streamTelevision.set(std::nullopt);
        made->deleteLater();
        sheet->deleteLater();
    });
    made->show();
    made->requestActivate();
}

void MainWindowViewModel::startOver(int row) {
    auto television = televisionAt(row);
    if (!television)
        return;
    // Needs a file that is being served to this TV; without one nothing is started.
    if (auto file = tileFacts(model_, *television).servedFile)
        startUnkept(services_.window.main, model_.startOver(std::move(*file), std::move(*television)));
}

void MainWindowViewModel::previousVideo(int row) {
    if (auto television = televisionAt(row)) {
        // Read in a statement of its own, because the next one moves the TV away and its address
        // is needed here.
        auto sample = lastSample(model_, television->controlURL);
        startTask(model_.playPreviousVideo(std::move(*television), std::move(sample)));
    }
}

void MainWindowViewModel::skip(int row, int seconds) {
    if (auto television = televisionAt(row))
        startTask(model_.skip(std::move(*television), seconds));
}

void MainWindowViewModel::playPause(int row) {
    if (auto television = televisionAt(row)) {
        auto sample = lastSample(model_, television->controlURL);
        startTask(model_.togglePlayPause(std::move(*television), std::move(sample)));
    }
}

void MainWindowViewModel::nextVideo(int row) {
    if (auto television = televisionAt(row))
        startUnkept(services_.window.main, model_.playNextFromFolder(std::move(*television)));
}

void MainWindowViewModel::showTracks(int row) {
    if (const auto television = televisionAt(row))
        state_.trackPopoverDevice.set(television->controlURL);
}

void MainWindowViewModel::stop(int row) {
    if (auto television = televisionAt(row))
        startTask(model_.control(TelevisionControl::stop, std::move(*television)));
}

void MainWindowViewModel::scrub(int row, double seconds) {
    const auto device = list_->device(row);
    if (device.empty())
        return;
    // The dragged position is held per device, and the refresh shows it at once instead of at the
    // next one-second tick.
    slider_.scrubbing[device] = seconds;
    list_->refresh();
}

void MainWindowViewModel::releaseSlider(int row) {
    auto television = televisionAt(row);
    if (!television)
        return;
    // Taken from the row, so the release is reckoned with the same length the slider was drawn
    // with.
    const auto duration = list_->value(row, QStringLiteral("duration")).toLongLong();
    auto releasing = [](MainWindowViewModel* self, Television television,
                        std::int64_t duration) -> boost::asio::awaitable<void> {
        co_await vistagon::releaseSlider(self->model_, self->slider_, std::move(television), duration);
        // The slider's values are plain fields that nobody observes, so the redraw has to be asked
        // for.
        self->scheduleUpdate();
    };
    startTask(releasing(this, std::move(*television), duration));
}

QVariantMap MainWindowViewModel::hoverBubble(int row, double x, double width, bool hasPreview) {
    const auto device = list_->device(row);
    if (device.empty())
        return {};
    // Stored for the tiles to use as well; one width serves them all.
    slider_.sliderWidth = width;
    const auto duration = list_->value(row, QStringLiteral("duration")).toLongLong();
    // Fraction times length: a fraction of 0.25 over 7200 seconds gives 1800. It has to be stored
    // before the next step, which reads it back through `hoverValue`.
    slider_.hoverTime[device] = hoverFraction(x, width) * static_cast<double>(duration);
    const auto time = bubbleTime(list_->value(row, QStringLiteral("sliderEnabled")).toBool(),
                                 slider_.scrubbingValue(device), slider_.hoverValue(device));
    // An empty map tells the view to show no bubble.
    if (!time)
        return {};
    const auto offset = hoverBubbleOffset(duration, hasPreview, *time, width);
    return {{"text", qtText(timeText(static_cast<std::int64_t>(*time), duration))},
            {"seconds", *time},
            {"x", offset.x},
            {"y", offset.y}};
}

// Erasing an address that is not there does nothing, so leaving a tile that has no hover time is
// fine.
void MainWindowViewModel::endHover(int row) { slider_.hoverTime.erase(list_->device(row)); }

void MainWindowViewModel::toggleRemainingTime() {
    slider_.showRemainingTime = !slider_.showRemainingTime;
    if (services_.defaults) {
        try {
            // If storing fails, the choice still holds for as long as this object lives; only the
            // stored value stays behind.
            services_.defaults->setBool("showRemainingTime", slider_.showRemainingTime);
        } catch (const std::exception& error) {
            mainWindowLog().error("The remaining-time setting could not be stored: {}", error.what());
        }
    }
    list_->refresh();
}

void MainWindowViewModel::previousPhoto(int row) { stepPhoto(row, -1); }
void MainWindowViewModel::nextPhoto(int row) { stepPhoto(row, 1); }

void MainWindowViewModel::stepPhoto(int row, int step) {
    auto television = televisionAt(row);
    if (!television)
        return;
    const auto& queues = model_.photoQueues.get();
    const auto found = queues.find(television->controlURL);
    // Without a photo queue for the TV nothing happens. From index 4, `previousPhoto` asks for 3
    // and `nextPhoto` for 5.
    if (found != queues.end())
        startUnkept(services_.window.main, showPhotoItem(model_, found->second.index + step, std::move(*television)));
}

void MainWindowViewModel::photoMainButton(int row) {
    auto television = televisionAt(row);
    if (!television)
        return;
    // Decided by what the row shows, so that the button does what its face says even if the model
    // has moved on. The two names have to match those the row is made with; any other value means
    // the slideshow.
    const auto photo = list_->value(row, QStringLiteral("photoRow")).toMap();
    const auto main = photo.value(QStringLiteral("main")).toString();
    if (main == QStringLiteral("pauseVideo"))
        startTask(model_.control(TelevisionControl::pause, std::move(*television)));
    else if (main == QStringLiteral("resumeVideo"))
        startTask(model_.control(TelevisionControl::resume, std::move(*television)));
    else
        toggleSlideshow(model_, *television, model_.slideshow->device == television->controlURL);
}

void MainWindowViewModel::chooseSlideshowInterval(int seconds) { vistagon::chooseSlideshowInterval(model_, seconds); }

void MainWindowViewModel::playResumeOffer(int row) {
    auto television = televisionAt(row);
    if (!television)
        return;
    // The offer may have gone since the tile was drawn; then nothing is played.
    const auto found = model_.resumeOffers->find(television->controlURL);
    if (found != model_.resumeOffers->end())
        startUnkept(services_.window.main, playOffer(model_, found->second, std::move(*television)));
}

void MainWindowViewModel::forgetResumeOffer(int row) {
    if (const auto television = televisionAt(row))
        model_.forgetLastVideo(*television);
}

void MainWindowViewModel::playNextInQueue(int row) {
    // The queue actions need only the address, so most of them skip the lookup of the TV in the
    // model.
    const auto device = list_->device(row);
    if (!device.empty())
        startUnkept(services_.window.main, model_.playQueued(device));
}

void MainWindowViewModel::playQueuedNow(int row, int index) {
    const auto device = list_->device(row);
    if (!device.empty())
        startUnkept(services_.window.main, model_.playQueuedNow(index, device));
}

void MainWindowViewModel::removeQueued(int row, int index) {
    const auto device = list_->device(row);
    if (!device.empty())
        model_.removeQueuedVideo(index, device);
}

void MainWindowViewModel::moveQueuedToTop(int row, int index) {
    const auto device = list_->device(row);
    // Position 0 is the top of the queue.
    if (!device.empty())
        moveQueuedVideo(model_, index, 0, device);
}

void MainWindowViewModel::clearQueue(int row) {
    const auto device = list_->device(row);
    if (!device.empty())
        vistagon::clearQueue(model_, device);
}

QString MainWindowViewModel::queuePayload(int row, int index) const {
    const auto device = list_->device(row);
    return device.empty() ? QString() : qtText(queueDragPayload(index, device));
}

bool MainWindowViewModel::dropOnQueue(int row, const QStringList& texts, int target) {
    const auto television = televisionAt(row);
    // False tells the view that the drop was not taken.
    if (!television)
        return false;
    std::vector<std::string> dropped;
    for (const auto& text : texts)
        dropped.push_back(utf8(text));
    return acceptQueueDrop(model_, dropped, target, *television);
}

void MainWindowViewModel::chooseQueueVideos(int row) {
    const auto television = televisionAt(row);
    if (!television || chooser_)
        return;
    auto* dialog = new QFileDialog();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName("queueDialog");
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setWindowTitle(tr("Choose videos to play after the current one"));
    // Starts in the same folder as the chooser for playing a file.
    if (const auto start = playFilePanel(*services_.defaults).startFolder)
        dialog->setDirectory(qtPath(*start));
    // Sent only for a confirmed choice, so cancelling needs no handling. If one of the files is
    // refused, none is queued and the error is shown.
    connect(dialog, &QFileDialog::filesSelected, this,
            [this, device = television->controlURL](const QStringList& files) {
                if (auto chosen = chosenFiles(files))
                    startTask(model_.addToQueue(std::move(*chosen), device));
            });
    chooser_ = dialog;
    dialog->open();
}

bool MainWindowViewModel::acceptsDrop(int row) const {
    return list_->value(row, QStringLiteral("acceptsDrops")).toBool();
}

bool MainWindowViewModel::dropFiles(int row, const QByteArray& uriList) {
    auto television = televisionAt(row);
    if (!television)
        return false;
    // The bytes as they came: a name that is not UTF-8 stays the name it is.
    return model_.dropFiles(std::string_view(uriList.constData(), static_cast<std::size_t>(uriList.size())),
                            std::move(*television));
}

void MainWindowViewModel::quit() {
    // Never reset, so a second request, say from closing the window again while the hook still
    // runs, does not start another end.
    if (quitting_)
        return;
    quitting_ = true;
    mainWindowLog().notice("Quitting");
    auto hook = services_.takeQuitHook ? services_.takeQuitHook() : nullptr;
    // The hook and the final call are parameters, so that they live in the coroutine's frame
    // during the wait.
    auto quitting = [](std::function<boost::asio::awaitable<void>()> hook, Clock& clock,
                       std::function<void()> end) -> boost::asio::awaitable<void> {
        // The application ends only after this wait is over.
        co_await waitBeforeQuitting(std::move(hook), clock);
        if (end)
            end();
    };
    boost::asio::co_spawn(services_.window.main,
                          quitting(std::move(hook), *services_.window.clock, services_.endApplication),
                          boost::asio::detached);
}

bool MainWindowViewModel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        // A key that was used is kept from the window, while a close event goes on to it in any
        // case, since `closing` answers through the event's accepted flag.
        if (event->type() == QEvent::KeyPress)
            return keyPressed(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::Close)
            closing(static_cast<QCloseEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool MainWindowViewModel::keyPressed(QKeyEvent* event) {
    KeyPress press;
    press.key = windowKey(event->key());
    if (!press.key)
        return false;
    const auto modifiers = event->modifiers();
    // Filled by position: Shift, Control, Alt, Meta, keypad. A change in the order of the fields
    // would swap modifiers without an error.
    press.modifiers = {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
                       modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier),
                       modifiers.testFlag(Qt::KeypadModifier)};
    // Covers this window's own chooser and any other modal widget of the application.
    press.underDialog = chooser_ != nullptr || QApplication::activeModalWidget() != nullptr;
    auto* quick = qobject_cast<QQuickWindow*>(window_.data());
    // Compared by class name, which also matches derived types such as the text fields of Qt Quick
    // Controls. It lets `keyAction` tell a space typed into a text from the Space shortcut.
    if (auto* focused = quick ? quick->activeFocusItem() : nullptr)
        press.editingText = focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit");
    const auto level = services_.computerLevel ? services_.computerLevel() : std::nullopt;
    const auto action = keyAction(press, state_, keyFacts(model_, model_.targetTelevision(), level));
    // Returning false lets the key travel on to the focused item.
    if (!action)
        return false;
    perform(model_, *action, services_.window.main, services_.setComputerLevel);
    return true;
}

void MainWindowViewModel::closing(QCloseEvent* event) {
    const bool tray = services_.trayAvailable && services_.trayAvailable();
    // The last argument tells whether the close had already been refused before it got here.
    switch (closeAction(*services_.defaults, tray, !event->isAccepted())) {
    case CloseAction::hide:
        event->ignore();
        // Hidden from the event loop, after the close event has been dealt with, and not in the
        // middle of it. The pointer is tested again because the window may be gone by then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (window_)
                    window_->hide();
            },
            Qt::QueuedConnection);
        break;
    case CloseAction::quit:
        // The window stays until the quit hook has ended.
        event->ignore();
        quit();
        break;
    // The event keeps the answer it came with.
    case CloseAction::stay: break;
    }
}

}  // namespace vistagon
