// The library's windows as a person uses them with the application's model on a private veth network beside real
// peers: the browser sheet plays a video on gmediarender and queues on the simulated TV, and the library window's
// sharing switch restarts the media server only once confirmed while gmediarender plays from it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <nlohmann/json.hpp>

#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/LibraryBrowserViewModel.h"
#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/LibraryWindowModel.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// The first item named `name` at or under `root` in the visual tree (a window's content item holds the popups'
/// overlay too).
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
    const auto found = test::itemsNamed(root, name.toLatin1().constData());
    return found.empty() ? nullptr : found.front();
}

/// The first object named `name` among the children of the items at or under `root`: a popup is no item.
QObject* objectNamed(QQuickItem* root, const QString& name) {
    if (auto* found = root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return found;
    for (auto* child : root->childItems())
        if (auto* found = objectNamed(child, name))
            return found;
    return nullptr;
}

class LibraryPeersOnDisplay : public test::BasicModelPeerTest<test::QtMainLoop> {
protected:
    void SetUp() override {
        BasicModelPeerTest::SetUp();
        if (!inside() || HasFatalFailure())
            return;
        ASSERT_TRUE(test::haveProgram("Xvfb") && test::haveProgram("xdotool"))
            << "Xvfb and xdotool are installed by scripts/install-dependencies.";
        ASSERT_TRUE(main.start()) << "no private display";
        engine = std::make_unique<QQmlApplicationEngine>();
    }

    // The windows read the model: they go first, their scene graphs' textures with them.
    void TearDown() override {
        windows.reset();
        engine.reset();
        if (inside())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BasicModelPeerTest::TearDown();
    }

    /// Runs Qt's events (and with them the model) until `condition` holds or a generous deadline passes.
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        return test::DisplayApplication::processUntil(condition, limit);
    }
    /// Runs Qt's events for a moment, so that input from xdotool has landed.
    static void pause(std::chrono::milliseconds time = 400ms) {
        until([] { return false; }, time);
    }

    static bool shown(QQuickWindow& window) {
        // Without a window manager a window is not made active by itself.
        window.requestActivate();
        return until([&] { return window.isExposed() && window.isActive(); });
    }

    /// xdotool with `arguments`, then Qt's events for a moment.
    static void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        const auto result = test::runCommand(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        pause();
    }

    /// Clicks the middle of `item` with `button`, holding `modifier` when given.
    static void click(QQuickItem& item, const char* button = "1", const std::string& modifier = {}) {
        const auto centre = item.mapToGlobal(QPointF(item.width() / 2, item.height() / 2)).toPoint();
        std::vector<std::string> arguments{"mousemove", std::to_string(centre.x()), std::to_string(centre.y())};
        if (!modifier.empty())
            arguments.insert(arguments.end(), {"keydown", modifier});
        arguments.insert(arguments.end(), {"click", button});
        if (!modifier.empty())
            arguments.insert(arguments.end(), {"keyup", modifier});
        xdotool(arguments);
    }

    /// The shown item named `name` anywhere in the window, popups included; throws when there is none.
    static QQuickItem& named(QQuickWindow& window, const char* name) {
        QQuickItem* found = nullptr;
        until([&] {
            found = itemNamed(window.contentItem(), QString::fromLatin1(name));
            return found != nullptr && found->isVisible() && found->width() > 0;
        });
        if (found == nullptr)
            throw std::runtime_error(std::string("no item ") + name);
        return *found;
    }

    /// The laid-out row of the list `rows` (a "libraryRows" view) that shows the video named `name` in its folder's
    /// section (the last row of that name: Continue Watching comes first).
    static QQuickItem& row(QQuickWindow& window, LibraryListModel& list, const QString& name) {
        int wanted = -1;
        until([&] {
            for (int index = 0; index < list.rowCount(); ++index)
                if (!list.data(list.index(index), LibraryListModel::HeaderRole).toBool()
                    && list.data(list.index(index), LibraryListModel::NameRole).toString() == name)
                    wanted = index;
            return wanted >= 0;
        });
        auto* content = named(window, "libraryRows").property("contentItem").value<QQuickItem*>();
        QQuickItem* found = nullptr;
        until([&] {
            for (auto* item : content->childItems())
                if (item->property("index").toInt() == wanted && item->isVisible() && item->height() > 0)
                    found = item;
            return found != nullptr;
        });
        if (found == nullptr)
            throw std::runtime_error("no row " + name.toStdString());
        return *found;
    }

    /// The browser sheet of `browser`, shown.
    std::unique_ptr<QQuickWindow> browserSheet(LibraryBrowserViewModel& browser) {
        QQmlComponent component(engine.get(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/LibraryBrowserSheet.qml")));
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            {{QStringLiteral("browser"), QVariant::fromValue<QObject*>(&browser)}}));
        EXPECT_TRUE(made) << component.errorString().toStdString();
        std::unique_ptr<QQuickWindow> sheet(qobject_cast<QQuickWindow*>(made.release()));
        if (!sheet || !shown(*sheet))
            return nullptr;
        return sheet;
    }

    /// The library window as the application opens it, shown.
    QQuickWindow* libraryWindow() {
        windows = std::make_unique<DesktopWindows>([this](const std::string& window) {
            if (window != "library")
                return QVariantMap{};
            windowModel = new LibraryWindowModel(*model, main.executor(), core->pool(), windows.get());
            return QVariantMap{{QStringLiteral("library"), QVariant::fromValue<QObject*>(windowModel)}};
        });
        windows->open("library");
        auto* window = windows->window("library");
        if (window == nullptr || !shown(*window))
            return nullptr;
        return window;
    }

    /// What the TV answers for its playback now.
    TelevisionPlayback playback(const Television& television) {
        return main.await(runOn(core->engineExecutor(), television.playback()));
    }

    /// Samples the TV as the application's refresh loops do, until the model sees it play `file` from the running
    /// server and the start has ended (a sharing change while the model is busy is dropped).
    bool streams(const Television& television, const std::filesystem::path& file) {
        return until([&] {
            run(model->refreshPlayback(television));
            const auto server = model->running.get();
            const auto sample = model->playbackByDevice->find(television.controlURL);
            return server && sample != model->playbackByDevice->end() && sample->second.mediaURL
                   && server->server().videos().fileURL(*sample->second.mediaURL) == file
                   && model->isStreamingToTelevision() && !model->busy.get();
        });
    }

    // Made once the application object is.
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<DesktopWindows> windows;
    LibraryWindowModel* windowModel = nullptr;
};

TEST_F(LibraryPeersOnDisplay, TheBrowserPlaysAndQueuesOnRealTelevisionsAndSharingRestartsOnlyOnceConfirmed) {
    if (!inside())
        return;
    makeModel();
    const auto films = library / "Films";
    std::filesystem::create_directories(films);
    const auto clip = films / "Clip.mp4";
    const auto second = films / "Second Clip.mp4";
    std::filesystem::copy_file(peerClip(), clip);
    std::filesystem::copy_file(peerClip(), second);
    defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
    // As the application does: the library loop reads the folders, and reads them again when they change.
    onMain([&] { model->startLoops(); });
    ASSERT_TRUE(until([&] { return model->libraryVideoCount() == 2; }));

    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto gmediarender = lookUp(renderer.descriptionURL());
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Den";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000d001";
    settings.host = ownAddress;
    const auto den = lookUp(startSimulated(settings)->descriptionURL());
    onMain([&] { model->televisions.set({gmediarender, den}); });
    const auto screenshots = test::binaryFolder() / "screenshots";

    {
        SCOPED_TRACE("the browser's Play makes gmediarender play the chosen video");
        LibraryBrowserViewModel browser(*model, gmediarender, "Test Renderer", main.executor(), &core->pool());
        auto sheet = browserSheet(browser);
        ASSERT_TRUE(sheet);
        click(row(*sheet, browser.listModel(), QStringLiteral("Second Clip")));
        ASSERT_TRUE(until([&] { return browser.canPlay(); }));
        click(named(*sheet, "playButton"));
        ASSERT_TRUE(until([&] { return browser.dismissed() && !sheet->isVisible(); }));
        ASSERT_TRUE(streams(gmediarender, second)) << model->error.get().value_or("") << renderer.log();
        std::int64_t first = 0;
        ASSERT_TRUE(until([&] { return (first = playback(gmediarender).positionSeconds.value_or(0)) >= 1; }))
            << renderer.log();
        EXPECT_TRUE(until([&] { return playback(gmediarender).positionSeconds.value_or(0) >= first + 2; }))
            << "its RelTime stands still\n"
            << renderer.log();
    }
    {
        SCOPED_TRACE("Add to Queue fills that TV's Up Next");
        LibraryBrowserViewModel browser(*model, den, "Den", main.executor(), &core->pool());
        auto sheet = browserSheet(browser);
        ASSERT_TRUE(sheet);
        auto& list = browser.listModel();
        click(row(*sheet, list, QStringLiteral("Second Clip")));
        click(row(*sheet, list, QStringLiteral("Clip")), "1", "ctrl");
        ASSERT_TRUE(until([&] { return list.selectedCount() == 2; })) << list.selectedCount();
        click(named(*sheet, "addToQueueButton"));
        ASSERT_TRUE(until([&] { return browser.dismissed(); }));
        // Each once; their order (Continue Watching first) is the list's own.
        auto queued = model->videoQueues->queue(den.controlURL);
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, (UpNextQueues::Files{clip, second}));
        EXPECT_TRUE(model->videoQueues->queue(gmediarender.controlURL).empty());
    }

    auto* window = libraryWindow();
    ASSERT_NE(window, nullptr);
    const auto old = model->running.get();
    ASSERT_TRUE(old);
    ASSERT_FALSE(old->advertisesLibrary()) << "the server started for the play shares nothing";
    const auto playing = *playback(gmediarender).mediaURL;
    auto& sharingSwitch = named(*window, "sharingSwitch");
    ASSERT_TRUE(sharingSwitch.isEnabled());
    {
        SCOPED_TRACE("sharing on while gmediarender plays from us asks first; Cancel keeps the old server");
        click(sharingSwitch);
        ASSERT_TRUE(until([&] { return windowModel->confirming(); }));
        auto* confirmation = objectNamed(window->contentItem(), QStringLiteral("sharingConfirmation"));
        ASSERT_NE(confirmation, nullptr);
        ASSERT_TRUE(until([&] { return confirmation->property("opened").toBool(); }));
        EXPECT_EQ(confirmation->property("title").toString(), QStringLiteral("Restart the Vistagon server?"));
        EXPECT_EQ(named(*window, "confirmSharingButton").property("text").toString(),
                  QStringLiteral("Restart and Share"));
        pause();
        main.application().screenshot(screenshots / "library-sharing-confirmation.png");

        click(named(*window, "cancelSharingButton"));
        ASSERT_TRUE(until([&] { return !confirmation->property("visible").toBool(); }));
        pause();
        EXPECT_FALSE(windowModel->confirming());
        EXPECT_FALSE(sharingSwitch.property("checked").toBool());
        EXPECT_EQ(model->running.get(), old);
        EXPECT_FALSE(old->stopped());
        const auto answered =
            test::runCommand({"curl", "-s", "-m", "5", "-r", "0-99", "-o", "/dev/null", "-w", "%{http_code}", playing});
        EXPECT_EQ(answered.standardOutput, "206") << "the old server no longer serves " << playing;
    }
    {
        SCOPED_TRACE("confirmed, the server restarts and lists the folder");
        click(sharingSwitch);
        ASSERT_TRUE(until([&] { return windowModel->confirming(); }));
        click(named(*window, "confirmSharingButton"));
        ASSERT_TRUE(until([&] {
            const auto now = model->running.get();
            return now && now != old && now->advertisesLibrary() && !model->busy.get();
        })) << model->error.get().value_or("");
        EXPECT_TRUE(old->stopped());
        ASSERT_TRUE(until([&] { return sharingSwitch.property("checked").toBool(); }));
        EXPECT_EQ(named(*window, "sharingCaption").property("text").toString(),
                  QStringLiteral("TVs list Vistagon as a media source."));
        const auto script = test::sourceFolder() / "tests/peers/gupnp-browse.py";
        const auto browsed = test::runCommand({"/usr/bin/python3", script.string(), ownInterface,
                                               model->running.get()->server().uuid(), "Films", "Clip"});
        ASSERT_EQ(browsed.exitStatus, 0) << browsed.standardError << browsed.standardOutput;
        const auto seen = nlohmann::json::parse(browsed.standardOutput);
        EXPECT_EQ(seen["top"]["entries"][0]["title"], "Films");
        EXPECT_EQ(seen["item"][0]["title"], "Clip");
    }
    {
        SCOPED_TRACE("removing the last folder while gmediarender plays from us asks to stop sharing");
        // The window's own Play, on its TV: gmediarender, which the TV menu lists first.
        auto& windowList = *qobject_cast<LibraryListModel*>(windowModel->list());
        click(row(*window, windowList, QStringLiteral("Clip")));
        ASSERT_TRUE(until([&] { return windowModel->canPlay(); }));
        click(named(*window, "playButton"));
        ASSERT_TRUE(streams(gmediarender, clip)) << model->error.get().value_or("") << renderer.log();
        const auto shared = model->running.get();

        QQuickItem* folderRow = nullptr;
        for (int index = 0; folderRow == nullptr && index < 12; ++index) {
            auto* candidate = itemNamed(window->contentItem(), QStringLiteral("sidebarRow%1").arg(index));
            auto* title = candidate ? itemNamed(candidate, QStringLiteral("rowTitle")) : nullptr;
            if (title && title->property("text").toString() == QStringLiteral("Library"))
                folderRow = candidate;
        }
        ASSERT_NE(folderRow, nullptr);
        click(*folderRow, "3");
        click(named(*window, "removeFolderItem"));
        ASSERT_TRUE(until([&] { return windowModel->confirming(); }));
        EXPECT_TRUE(LibraryFolders::load(*defaults).empty()) << "the folder goes at once; only the restart waits";
        EXPECT_EQ(named(*window, "confirmSharingButton").property("text").toString(),
                  QStringLiteral("Restart and Stop Sharing"));
        EXPECT_EQ(model->running.get(), shared);
        pause();
        main.application().screenshot(screenshots / "library-stop-sharing-confirmation.png");

        click(named(*window, "confirmSharingButton"));
        ASSERT_TRUE(until([&] { return !model->running.get() && !model->busy.get(); }));
        EXPECT_TRUE(shared->stopped());
        EXPECT_FALSE(sharingSwitch.property("checked").toBool());
        EXPECT_FALSE(server::MediaServerConfiguration::acceptsConnections(ownAddress, 8200, 1s));
        EXPECT_TRUE(until([&] { return windowList.rowCount() == 0; })) << "the removed folder's videos stay listed";
    }
}

}  // namespace
}  // namespace vistagon
