// The library's windows, measured on a library of 10,000 files in 50 library folders (200 each), never in tests (run
// through bench/windows.sh: a private Xvfb with software Qt Quick, a network namespace with only loopback). Each
// figure runs from the start of the action to the window's next `frameSwapped`.
//  - the library browser sheet opened from a TV's tile to its first frame, its list at 10,000 rows and 50 headers;
//  - a scroll to a far anchor in that sheet: the anchor at one end and the list scrolled to the other, the arrow
//    key's step to the anchor's neighbour, 10,000 rows from what the list showed, to the frame that shows it;
//  - the library window opened to its first frame;
//  - a scope switch in its sidebar, from All Videos to a folder of 200 files (arg 0) and back (arg 1), to the frame;
//  - each keystroke of "show 025 s03e07" typed into its search, to the frame.
// Figures of one run, 2026-12-18 (debug build with sanitizers, Xvfb, a machine shared with seven other builds, load
// 4 to 7); medians, with the view model's call alone beside them:
//   browser sheet to its first frame    552 ms (p95 733), 10,050 rows
//   scroll to a far anchor              488 ms (p95 530); the arrow key's call 482 ms (113 ms, p95 139, once a click
//                                       or an arrow key re-reads only the rows' selection: same build, two cores)
//   library window to its first frame   781 ms (p95 842)
//   scope switch                        to a folder of 200: 217 ms (p95 234), call 147 ms; back to All Videos:
//                                       598 ms (p95 631), call 524 ms
//   search keystroke                    435 ms (p95 955), call 377 ms; "show 025 s03e07" ends on its one episode
// Nearly all of it is the list model's rebuild, which works out every section again over the 10,000 files; Qt lays
// out and draws the frame in tens of milliseconds. (The arrow key paid it too until a selection change stopped
// rebuilding the sections.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <QGuiApplication>
#include <QQuickItem>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Desktop/LibraryBrowserViewModel.h"
#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/LibraryWindowModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "bench/windows/WindowBench.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;
namespace fs = std::filesystem;

constexpr int folderCount = 50;
constexpr int filesPerFolder = 200;

/// "shelves": 50 folders "Show 000" … "Show 049" of 200 episodes' names each ("Show 025.S03E07.mkv"); made once.
std::vector<fs::path> shelves() {
    std::vector<fs::path> folders;
    for (int show = 0; show < folderCount; ++show) {
        const auto name = fmt::format("Show {:03}", show);
        folders.push_back(scratch() / "shelves" / name);
        if (fs::exists(folders.back()))
            continue;
        fs::create_directories(folders.back());
        for (int index = 0; index < filesPerFolder; ++index)
            std::ofstream(folders.back() / fmt::format("{}.S{:02}E{:02}.mkv", name, index / 10 + 1, index % 10 + 1))
                << "x";
    }
    return folders;
}

/// The model with the 50 folders stored and their 10,000 files loaded, and one playing TV listed.
struct LoadedLibrary {
    explicit LoadedLibrary(const std::string& name) : qt(scratch() / name, SystemClock::shared()), playing(1) {
        qt.defaults->setString(std::string(LibraryFolders::storageKey), LibraryFolders::json(shelves()));
        qt.list(playing);
        if (!processUntil([&] { return qt.model->libraryVideoCount() == folderCount * filesPerFolder; },
                          std::chrono::minutes(5)))
            std::abort();
    }

    // The model is made after the application object, on its thread.
    QApplication& application = windowApplication();
    QtModel qt;
    PlayingTelevisions playing;
};

/// Seconds from the start of `action` to the window's next frame; none when no frame came. The seconds of the call
/// alone (the view model's work before Qt lays out and draws) go to `calls`.
std::optional<double> toNextFrame(QQuickWindow& window, const std::function<void()>& action,
                                  std::vector<double>& calls) {
    int frames = 0;
    const auto counting = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; });
    const auto start = std::chrono::steady_clock::now();
    action();
    calls.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    const auto drawn = processUntil([&] { return frames > 0; }, std::chrono::seconds(30));
    const Seconds taken = std::chrono::steady_clock::now() - start;
    QObject::disconnect(counting);
    if (!drawn)
        return std::nullopt;
    return taken.count();
}

/// Lets the window settle: progress loads and their frames end before the next measure.
void settle() { runEventsFor(std::chrono::milliseconds(400)); }

/// Waits for the window on the display, then lets it settle.
void settleShown(QQuickWindow& window) {
    processUntil([&] { return window.isExposed(); });
    settle();
}

void report(benchmark::State& state, std::vector<double>& times, const std::vector<double>& calls = {}) {
    if (times.empty())
        return;
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    if (!calls.empty())
        state.counters["call_median_ms"] = percentile(calls, 0.5) * 1000;
}

// ---- The library browser sheet ----

/// Hooks the sheet's first frame as it is made: the sheet comes on a later turn of Qt's events, and its first event
/// reaches the filter before anything is drawn.
class SheetWatch final : public QObject {
public:
    explicit SheetWatch(std::function<void()> frame) : frame_(std::move(frame)) { qApp->installEventFilter(this); }
    ~SheetWatch() override { qApp->removeEventFilter(this); }

    QQuickWindow* sheet = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (sheet == nullptr && window != nullptr && window->objectName() == QLatin1String("libraryBrowser")) {
            sheet = window;
            QObject::connect(window, &QQuickWindow::frameSwapped, this, [this] {
                if (!framed_) {
                    framed_ = true;
                    frame_();
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> frame_;
    bool framed_ = false;
};

/// Opens the sheet for the first tile: the sheet, once it drew its first frame; `opened` set to the time that took.
QQuickWindow* openSheet(MainWindowBench& main, std::optional<double>& opened) {
    std::optional<std::chrono::steady_clock::time_point> framed;
    SheetWatch watch([&] { framed = std::chrono::steady_clock::now(); });
    const auto start = std::chrono::steady_clock::now();
    main.viewModel->openLibraryBrowser(0);
    if (!processUntil([&] { return framed.has_value(); }))
        return nullptr;
    opened = Seconds(*framed - start).count();
    return watch.sheet;
}

LibraryBrowserViewModel* browserOf(QQuickWindow& sheet) { return sheet.findChild<LibraryBrowserViewModel*>(); }

void closeSheet(QQuickWindow& sheet) {
    QPointer<QQuickWindow> going(&sheet);
    browserOf(sheet)->cancel();
    processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return going.isNull();
    });
}

void BM_BrowserSheetToFirstFrame(benchmark::State& state) {
    LoadedLibrary library("sheet-open");
    MainWindowBench main(library.qt);
    settleShown(main.open());
    std::vector<double> times;
    int rows = 0;
    for (auto _ : state) {
        std::optional<double> opened;
        auto* sheet = openSheet(main, opened);
        if (sheet == nullptr || !opened) {
            state.SkipWithError("the sheet drew no frame");
            break;
        }
        times.push_back(*opened);
        state.SetIterationTime(times.back());
        rows = browserOf(*sheet)->listModel().rowCount();
        settle();
        closeSheet(*sheet);
    }
    report(state, times);
    state.counters["rows"] = rows;
}
BENCHMARK(BM_BrowserSheetToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BrowserSheetScrollToFarAnchor(benchmark::State& state) {
    LoadedLibrary library("sheet-scroll");
    MainWindowBench main(library.qt);
    settleShown(main.open());
    std::optional<double> opened;
    auto* sheet = openSheet(main, opened);
    if (sheet == nullptr) {
        state.SkipWithError("the sheet drew no frame");
        return;
    }
    settle();
    auto& list = browserOf(*sheet)->listModel();
    auto* rows = sheet->findChild<QQuickItem*>(QStringLiteral("libraryRows"));
    if (rows == nullptr) {
        state.SkipWithError("the sheet has no list");
        return;
    }
    const int last = list.rowCount() - 1;
    std::vector<double> times;
    std::vector<double> calls;
    bool downwards = true;
    for (auto _ : state) {
        // The anchor at one end, the list scrolled to the other; the arrow key's neighbour is the far row.
        list.click(downwards ? last - 1 : 2, 1, false, false);
        settle();
        QMetaObject::invokeMethod(rows, downwards ? "positionViewAtBeginning" : "positionViewAtEnd");
        settle();
        const int target = downwards ? last : 1;
        const auto taken = toNextFrame(
            *sheet, [&] { list.move(downwards ? 1 : -1); }, calls);
        QQuickItem* shown = nullptr;
        QMetaObject::invokeMethod(rows, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, shown), Q_ARG(int, target));
        if (!taken || shown == nullptr || list.anchorRow() != target) {
            state.SkipWithError("the far anchor was not shown");
            break;
        }
        times.push_back(*taken);
        state.SetIterationTime(times.back());
        downwards = !downwards;
    }
    report(state, times, calls);
    state.counters["rows"] = list.rowCount();
    closeSheet(*sheet);
}
BENCHMARK(BM_BrowserSheetScrollToFarAnchor)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The library window ----

/// The library window over the model, made through the application's window set as the application makes it.
class LibraryWindowBench {
public:
    explicit LibraryWindowBench(QtModel& qt) : qt_(qt) {}
    ~LibraryWindowBench() { close(); }
    LibraryWindowBench(const LibraryWindowBench&) = delete;
    LibraryWindowBench& operator=(const LibraryWindowBench&) = delete;

    /// Opens a new window; `frame` is called at each frame it draws.
    QQuickWindow& open(std::function<void()> frame = {}) {
        close();
        windows = std::make_unique<DesktopWindows>([this](const std::string& name) {
            if (name != "library")
                return QVariantMap{};
            model = new LibraryWindowModel(*qt_.model, qt_.main, qt_.pool, windows.get());
            return QVariantMap{{QStringLiteral("library"), QVariant::fromValue<QObject*>(model)}};
        });
        windows->open("library");
        window = windows->window("library");
        if (!window)
            std::abort();
        if (frame)
            QObject::connect(window, &QQuickWindow::frameSwapped, window, std::move(frame));
        return *window;
    }

    /// The scene graph hands its textures back through deferred deletes.
    void close() {
        windows.reset();
        window = nullptr;
        model = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<DesktopWindows> windows;
    QQuickWindow* window = nullptr;
    LibraryWindowModel* model = nullptr;

private:
    QtModel& qt_;
};

/// The sidebar row of the first library folder.
int firstFolderRow(LibraryWindowModel& model) {
    const auto rows = model.rows();
    for (int index = 0; index < rows.size(); ++index)
        if (rows[index].toMap().value(QStringLiteral("folder")).toBool())
            return index;
    return -1;
}

void BM_LibraryWindowToFirstFrame(benchmark::State& state) {
    LoadedLibrary library("window-open");
    LibraryWindowBench bench(library.qt);
    std::vector<double> times;
    for (auto _ : state) {
        std::optional<std::chrono::steady_clock::time_point> framed;
        const auto start = std::chrono::steady_clock::now();
        bench.open([&] {
            if (!framed)
                framed = std::chrono::steady_clock::now();
        });
        if (!processUntil([&] { return framed.has_value(); })) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        times.push_back(Seconds(*framed - start).count());
        state.SetIterationTime(times.back());
        settle();
        bench.close();
    }
    report(state, times);
}
BENCHMARK(BM_LibraryWindowToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: from All Videos to the first folder; 1: back.
void BM_LibraryWindowScopeSwitch(benchmark::State& state) {
    LoadedLibrary library("window-scope");
    LibraryWindowBench bench(library.qt);
    auto& window = bench.open();
    settleShown(window);
    const int folder = firstFolderRow(*bench.model);
    const int from = state.range(0) == 0 ? 0 : folder;
    const int to = state.range(0) == 0 ? folder : 0;
    const auto expected = state.range(0) == 0 ? QStringLiteral("Show 000") : QStringLiteral("All Videos");
    std::vector<double> times;
    std::vector<double> calls;
    for (auto _ : state) {
        bench.model->activateRow(from);
        settle();
        const auto taken = toNextFrame(
            window, [&] { bench.model->activateRow(to); }, calls);
        if (!taken || bench.model->title() != expected) {
            state.SkipWithError(("no frame of " + expected.toStdString()).c_str());
            break;
        }
        times.push_back(*taken);
        state.SetIterationTime(times.back());
    }
    report(state, times, calls);
    state.counters["rows"] = static_cast<double>(qobject_cast<LibraryListModel*>(bench.model->list())->rowCount());
}
BENCHMARK(BM_LibraryWindowScopeSwitch)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LibraryWindowSearchKeystroke(benchmark::State& state) {
    LoadedLibrary library("window-search");
    LibraryWindowBench bench(library.qt);
    auto& window = bench.open();
    settleShown(window);
    const QString query = QStringLiteral("show 025 s03e07");
    auto* list = qobject_cast<LibraryListModel*>(bench.model->list());
    std::vector<double> times;
    std::vector<double> calls;
    for (auto _ : state) {
        bench.model->setSearch({});
        settle();
        double round = 0;
        for (int typed = 1; typed <= query.size(); ++typed) {
            const auto taken = toNextFrame(
                window, [&] { bench.model->setSearch(query.left(typed)); }, calls);
            if (!taken) {
                state.SkipWithError("a keystroke drew no frame");
                return;
            }
            times.push_back(*taken);
            round += *taken;
        }
        state.SetIterationTime(round);
    }
    report(state, times, calls);
    // The one episode found, without a header: one section alone has none.
    state.counters["rows_found"] = list->rowCount();
}
BENCHMARK(BM_LibraryWindowSearchKeystroke)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
