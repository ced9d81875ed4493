// The settings window and a TV's settings sheet on a real display, used as a person uses them: the shortcut, the
// tabs, a switch clicked and read back from the settings file, Return and Escape.
#include "Vistagon/Desktop/SettingsViewModel.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include "Platform/FileLock.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Desktop/AIAssistantsViewModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/PairingSheetViewModel.h"
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/Vistagon/Desktop/SettingsTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

const QString oddName = QStringLiteral(R"(<img src="http://10.77.0.2/x">)");

QQuickItem* rootOf(QQuickWindow& window) {
    QQuickItem* root = window.contentItem();
    while (root->parentItem() != nullptr)
        root = root->parentItem();
    return root;
}

void collect(QQuickItem* item, std::vector<QQuickItem*>& items) {
    items.push_back(item);
    for (auto* child : item->childItems())
        collect(child, items);
}

std::vector<QQuickItem*> itemsOf(QQuickWindow& window) {
    std::vector<QQuickItem*> items;
    collect(rootOf(window), items);
    return items;
}

// The shown item of that name (hidden copies, such as a closed dialog's, are skipped).
QQuickItem* named(QQuickWindow& window, const QString& name) {
    for (auto* item : itemsOf(window))
        if (item->objectName() == name && item->isVisible())
            return item;
    return nullptr;
}

class SettingsOnDisplay : public test::OnDisplayTest {
protected:
    void SetUp() override {
        test::OnDisplayTest::SetUp();
        // As the application has it: the symbols' icons come from Adwaita where the desktop's theme lacks them.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }

    static bool shown(QQuickWindow* window) {
        return test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); });
    }
    static void settle() {
        test::DisplayApplication::processUntil([] { return false; }, 300ms);
    }

    // A window of `component` over `properties`, shown and active.
    static std::unique_ptr<QQuickWindow> showWindow(QQmlComponent& component, const QVariantMap& properties) {
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        if (window == nullptr)
            return nullptr;
        window->requestActivate();
        EXPECT_TRUE(shown(window.get()));
        return window;
    }
    // The scene graph hands its textures back through deferred deletes.
    static void closeWindow(std::unique_ptr<QQuickWindow>& window) {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotoolLater({"mousemove", std::to_string(center.x()), std::to_string(center.y()), "click", "1"});
        joinHelpers();
    }
    void screenshot(const std::string& name) { application->screenshot(test::binaryFolder() / "screenshots" / name); }

    // Every text item that shows `text` draws it as plain text, never as markup that could fetch a picture (a text
    // field has no other kind).
    static void expectPlainWherever(QQuickWindow& window, const QString& text) {
        int found = 0;
        for (auto* item : itemsOf(window)) {
            if (!item->isVisible()
                || !(item->inherits("QQuickText") || item->inherits("QQuickTextEdit")
                     || item->inherits("QQuickTextInput")))
                continue;
            if (!item->property("text").toString().contains(text))
                continue;
            ++found;
            EXPECT_EQ(item->property("textFormat").toInt(), 0)
                << item->objectName().toStdString() << " shows “" << item->property("text").toString().toStdString()
                << "” as markup";
        }
        EXPECT_GT(found, 0) << "nothing shows it";
    }
};

TEST_F(SettingsOnDisplay, ControlCommaOpensSettingsWhosePagesStoreWhatIsClickedAndFlipBackWhenTheyCannot) {
    QtMainContext context;
    test::SettingsFixture fixture;
    test::ManualClock clock;
    auto facts = test::remoteWithTwoPhones(utf8(oddName),
                                           "A kitchen tablet with a name long enough to need the room of the row");

    auto* general = new GeneralSettingsViewModel(
        {.main = QtMainExecutor(context), .defaults = fixture.defaults, .signal = fixture.signal()});
    auto* remotePage =
        new RemoteSettingsViewModel({.main = QtMainExecutor(context), .clock = clock, .facts = [&] { return facts; }});
    auto* assistants = new AIAssistantsViewModel({.defaults = fixture.defaults});
    auto* privacy = new PrivacySettingsViewModel(
        {.defaults = fixture.defaults, .crashReportsAvailable = true, .statisticsAvailable = true});
    SettingsViewModel settings({fixture.defaults, true}, general, remotePage, assistants, privacy);

    DesktopWindows* opener = nullptr;
    ShellCommands commands({[&](const QString& window) { opener->open(window.toStdString()); }, {}, {}, {}}, false);
    test::ModelOnQt qt;
    MainWindowViewModel content(*qt.model, qt.services());
    DesktopWindows windows([&](const std::string& window) {
        if (window == "settings")
            return QVariantMap{{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)}};
        return QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                           {QStringLiteral("main"), QVariant::fromValue<QObject*>(&content)}};
    });
    opener = &windows;
    windows.open("main");
    ASSERT_TRUE(shown(windows.window("main")));
    xdotoolLater({"key", "ctrl+comma"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return windows.window("settings") != nullptr; }));
    auto* window = windows.window("settings");
    ASSERT_TRUE(shown(window));
    joinHelpers();
    settle();
    EXPECT_EQ(window->width(), 540);
    ASSERT_NE(named(*window, QStringLiteral("row-address")), nullptr) << "General, as nothing was stored";
    EXPECT_EQ(named(*window, QStringLiteral("row-closedLid")), nullptr) << "no lid here";
    EXPECT_TRUE(named(*window, QStringLiteral("addressField"))->isEnabled()) << "open a turn after the page";

    click(named(*window, QStringLiteral("menuBarIconSwitch")));
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return fixture.defaults.boolValue("showMenuBarExtra") == std::optional<bool>(false); }));
    EXPECT_FALSE(named(*window, QStringLiteral("menuBarIconSwitch"))->property("checked").toBool());
    settle();
    screenshot("settings-general.png");

    click(named(*window, QStringLiteral("tab-remote")));
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named(*window, QStringLiteral("row-photos")) != nullptr; }));
    EXPECT_EQ(fixture.defaults.stringValue("settingsPage"), "remote");
    settle();
    expectPlainWherever(*window, oddName);
    screenshot("settings-remote.png");
    // The removal asks with the phone's name as written; Return cancels.
    click(named(*window, QStringLiteral("removeButton")));
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named(*window, QStringLiteral("removalTitle")) != nullptr; }));
    settle();
    expectPlainWherever(*window, oddName);
    screenshot("settings-remote-removal.png");
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return remotePage->removal().isEmpty(); }));
    joinHelpers();
    EXPECT_EQ(facts.devices.size(), 2u);

    for (const auto* page : {"assistants", "privacy"}) {
        click(named(*window, QStringLiteral("tab-") + QLatin1String(page)));
        ASSERT_TRUE(test::DisplayApplication::processUntil(
            [&] { return fixture.defaults.stringValue("settingsPage") == page; }));
        settle();
        screenshot(std::string("settings-") + page + ".png");
    }
    EXPECT_NE(named(*window, QStringLiteral("statisticsSwitch")), nullptr);
    EXPECT_EQ(window->width(), 540) << "every page is as wide";

    // Back on General with a settings file that refuses writes: the switch flips back and says why.
    click(named(*window, QStringLiteral("tab-general")));
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named(*window, QStringLiteral("playNextEpisodeSwitch")) != nullptr; }));
    settle();
    // A page made again lays its controls out in their own rows.
    {
        auto* field = named(*window, QStringLiteral("addressField"));
        auto* row = named(*window, QStringLiteral("row-address"));
        const auto fieldAt = field->mapToItem(row, QPointF(0, 0));
        EXPECT_GE(fieldAt.y(), 0);
        EXPECT_LE(fieldAt.y() + field->height(), row->height());
        EXPECT_LT(row->height(), 100) << "one line of title, one of explanation";
    }
    fixture.breakWrites();
    auto* next = named(*window, QStringLiteral("playNextEpisodeSwitch"));
    click(next);
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        auto* failure = named(*window, QStringLiteral("rowFailure"));
        return failure != nullptr && !failure->property("text").toString().isEmpty();
    }));
    settle();
    EXPECT_TRUE(named(*window, QStringLiteral("playNextEpisodeSwitch"))->property("checked").toBool());
    EXPECT_FALSE(fixture.defaults.boolValue("playNextEpisode").has_value());
    screenshot("settings-general-refused.png");
    // The tab chosen cannot be kept either: the window stays on its page and says why.
    click(named(*window, QStringLiteral("tab-remote")));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !settings.pageFailure().isEmpty(); }));
    settle();
    EXPECT_NE(named(*window, QStringLiteral("pageFailure")), nullptr);
    EXPECT_NE(named(*window, QStringLiteral("row-address")), nullptr);
    EXPECT_EQ(named(*window, QStringLiteral("tab-general"))->property("checked"), true);
    std::filesystem::remove(FileLock::lockFileFor(fixture.defaults.file()));

    // A long failure wraps under the title: the window stays as wide and grows taller.
    const auto before = window->height();
    facts.status = PhoneRemoteFacts::Status::failed;
    for (int word = 0; word < 200; ++word)
        facts.failureMessage += "port 8210 ";
    remotePage->refresh();
    click(named(*window, QStringLiteral("tab-remote")));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        auto* detail = named(*window, QStringLiteral("rowDetail"));
        return detail != nullptr && detail->property("text").toString().size() == 2000;
    }));
    settle();
    EXPECT_EQ(window->width(), 540);
    EXPECT_LE(named(*window, QStringLiteral("rowDetail"))->width(), 540);
    EXPECT_GT(window->height(), before);
    EXPECT_EQ(named(*window, QStringLiteral("row-photos")), nullptr) << "nothing below while it failed";
    screenshot("settings-remote-failed.png");
    window->close();
    settle();
}

TEST_F(SettingsOnDisplay, TheSheetTakesReturnAsDoneAndStaysOpenWhenItCannotStore) {
    for (const bool writable : {true, false}) {
        test::SettingsFixture fixture;
        std::vector<Television> renamed;
        TelevisionSettingsViewModel sheet(
            test::livingRoomTelevision(), true,
            {.defaults = fixture.defaults, .renamed = [&](const Television& tv) { renamed.push_back(tv); }});
        QQmlApplicationEngine engine;
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/TelevisionSettingsSheet.qml")));
        auto window = showWindow(component, {{QStringLiteral("sheet"), QVariant::fromValue<QObject*>(&sheet)}});
        ASSERT_NE(window, nullptr);
        settle();
        EXPECT_EQ(window->width(), 440);
        EXPECT_EQ(named(*window, QStringLiteral("caption"))->property("text").toString(),
                  QStringLiteral("UE55TU7000 · 10.77.0.2"));
        EXPECT_NE(named(*window, QStringLiteral("forgetButton")), nullptr) << "a missing TV can be forgotten";
        if (!writable)
            fixture.breakWrites();

        xdotoolLater({"type", "--delay", "20", "Den"});
        joinHelpers();
        click(named(*window, QStringLiteral("uhdSwitch")));
        ASSERT_TRUE(test::DisplayApplication::processUntil(
            [&] { return !sheet.state().value(QStringLiteral("playsUHD")).toBool(); }));
        xdotoolLater({"key", "Return"});
        joinHelpers();
        if (writable) {
            ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window->isVisible(); }));
            ASSERT_EQ(renamed.size(), 1u);
            EXPECT_EQ(renamed[0].customName, "Den");
            EXPECT_EQ(fixture.defaults.value("televisionCapabilities")->at("udn:uuid:tv-1").at("playsUHD"), false);
        } else {
            ASSERT_TRUE(test::DisplayApplication::processUntil(
                [&] { return named(*window, QStringLiteral("sheetFailure")) != nullptr; }));
            settle();
            EXPECT_TRUE(window->isVisible()) << "Done keeps the sheet open";
            EXPECT_TRUE(sheet.open());
            EXPECT_TRUE(renamed.empty());
            screenshot("television-sheet-refused.png");
            xdotoolLater({"key", "Escape"});
            joinHelpers();
            ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window->isVisible(); }));
        }
        closeWindow(window);
    }
}

TEST_F(SettingsOnDisplay, ThePairingSheetDrawsTheCodeAndAsksAboutAWaitingPhoneByItsNameAsWritten) {
    QtMainContext context;
    test::SettingsFixture fixture;
    boost::asio::io_context engine;
    auto phone = std::make_shared<PhoneRemote>(
        PhoneRemote::Services{.main = QtMainExecutor(context),
                              .engine = engine.get_executor(),
                              .defaults = std::make_shared<Defaults>(fixture.folder / "phone.json"),
                              .clock = nullptr,
                              .reports = nullptr,
                              .server = {}},
        [](PhoneRemote&, bool) -> boost::asio::awaitable<void> { co_return; });
    PairingSheetViewModel sheet(std::make_unique<PairingSheetState>(phone, QtMainExecutor(context)));
    QQmlApplicationEngine qml;
    // A window of the module's own around the sheet, as the phone remote page has it.
    QQmlComponent component(&qml);
    component.setData("import QtQuick\n"
                      "SettingsWindowBase {\n"
                      "    id: window\n"
                      "    required property QtObject pairing\n"
                      "    width: 540; height: 460; visible: true\n"
                      "    PairingSheet { pairing: window.pairing }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/PairingSheetOnDisplay.qml")));
    auto window = showWindow(component, {{QStringLiteral("pairing"), QVariant::fromValue<QObject*>(&sheet)}});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return phone->showsPairingSheet; }))
        << "the sheet tells the remote it is on screen";
    EXPECT_EQ(sheet.content(), QStringLiteral("progress"));

    remote::PairingInvitation invitation;
    invitation.serverID = "box";
    invitation.serverName = "Test Box";
    invitation.host = "127.0.0.1";
    invitation.port = 8210;
    invitation.code = "012345";
    invitation.publicKeyPin = "0123456789abcdef";
    phone->invitation.set(invitation);
    ASSERT_TRUE(
        test::DisplayApplication::processUntil([&] { return named(*window, QStringLiteral("qrCode")) != nullptr; }));
    settle();
    EXPECT_EQ(named(*window, QStringLiteral("pairingCode"))->property("text").toString(), QStringLiteral("012 345"));
    EXPECT_GT(sheet.qrSize(), 20);
    screenshot("pairing-invitation.png");

    phone->pairingRequest.set(PhoneRemote::PairingRequest{utf8(oddName)});
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named(*window, QStringLiteral("pairingQuestion")) != nullptr; }));
    settle();
    expectPlainWherever(*window, oddName);
    EXPECT_EQ(named(*window, QStringLiteral("pairingName"))->property("text").toString(), oddName)
        << "the phone's own name, ready to keep or type over";
    screenshot("pairing-question.png");
    // Escape refuses the phone and the code shows again.
    xdotoolLater({"key", "Escape"});
    joinHelpers();
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !phone->pairingRequest.get().has_value(); }));
    EXPECT_TRUE(sheet.open());
    EXPECT_EQ(sheet.content(), QStringLiteral("invitation"));
    sheet.disappeared();
    closeWindow(window);
}

}  // namespace
}  // namespace vistagon
