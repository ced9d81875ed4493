// The settings window and a TV's settings sheet on a real display, used as a person uses them: the shortcut, the
// tabs, a switch clicked and read back from the settings file, Return and Escape, and the closed-lid row with the
// box of install commands behind it.
#include "Vistagon/Desktop/SettingsViewModel.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include "Platform/FileLock.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Desktop/AIAssistantsViewModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/PairingSheetViewModel.h"
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/QtServiceAlerts.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/Vistagon/Desktop/SettingsTestSupport.h"
#include "tests/fakes/FakePowerHelper.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// A phone name that is also valid markup: a text item that took it as rich text would try to load
// the picture. Both the settings page and the pairing sheet are given it.
const QString oddName = QStringLiteral(R"(<img src="http://10.77.0.2/x">)");

// Climbs until no parent is left, so that a search also reaches items that sit beside the content
// item. A content item without a parent is returned as it is.
QQuickItem* rootOf(QQuickWindow& window) {
    QQuickItem* root = window.contentItem();
    while (root->parentItem() != nullptr)
        root = root->parentItem();
    return root;
}

// Walks the visual tree, hidden items included, and puts a parent before its children. This order
// decides which of several items with one name the lookups return.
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

// The shown item of that name within `within` (hidden copies, such as a closed dialog's, are skipped).
QQuickItem* namedIn(QQuickItem* within, const QString& name) {
    // Null is accepted so that lookups can be chained: a row that is not shown simply yields no
    // item inside it.
    if (within == nullptr)
        return nullptr;
    std::vector<QQuickItem*> items;
    collect(within, items);
    // isVisible() is false for an item under a hidden ancestor too, so being on a hidden page is
    // enough to be passed over. The first match in tree order wins.
    for (auto* item : items)
        if (item->objectName() == name && item->isVisible())
            return item;
    return nullptr;
}

// Gives null when nothing shown has the name, which the tests use both to wait for an item and to
// prove that it is absent. Waits call it afresh on each pass, as a page may be made again in
// between.
QQuickItem* named(QQuickWindow& window, const QString& name) { return namedIn(rootOf(window), name); }

// Drives real windows from outside: xdotool sends the mouse and keys, the tests pump Qt until the
// effect shows, and items are then found by object name and read through their properties. The
// helpers here cover opening, clicking, settling and closing.
class SettingsOnDisplay : public test::OnDisplayTest {
protected:
    void SetUp() override {
        test::OnDisplayTest::SetUp();
        // As the application has it: the symbols' icons come from Adwaita where the desktop's theme lacks them.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }

    static bool shown(QQuickWindow* window) {
        // Being active matters as much as being visible, because keys sent by xdotool go to the
        // window that has the focus. A null window counts as not shown, so the wait runs out and
        // gives false.
        return test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); });
    }
    static void settle() {
        // The condition never holds, so this always pumps for the whole 300 ms. It is for moments
        // with no single event to wait for, such as a layout coming to rest before a screenshot or
        // a measurement.
        test::DisplayApplication::processUntil([] { return false; }, 300ms);
    }

    // A window of `component` over `properties`, shown and active.
    static std::unique_ptr<QQuickWindow> showWindow(QQmlComponent& component, const QVariantMap& properties) {
        // An expectation and not an assertion, so the QML errors are printed and the caller still
        // gets its null window to assert on.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Initial properties are in place before the object is completed, which required
        // properties such as `pairing` depend on. The cast gives null when the root object is no
        // window.
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        if (window == nullptr)
            return nullptr;
        window->show();
        window->requestActivate();
        EXPECT_TRUE(shown(window.get()));
        return window;
    }
    // The scene graph hands its textures back through deferred deletes.
    static void closeWindow(std::unique_ptr<QQuickWindow>& window) {
        // Resetting an empty pointer does nothing, so closing twice, or before the first window,
        // is fine. The deferred deletes are sent by hand because they would otherwise wait for an
        // event loop to pick them up.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void click(QQuickItem* item) {
        // Takes the result of a lookup directly: a missing item is reported here. The assertion
        // leaves only this function, so the calling test carries on to its own next check.
        ASSERT_NE(item, nullptr);
        const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotoolLater({"mousemove", std::to_string(center.x()), std::to_string(center.y()), "click", "1"});
        // That xdotool has finished does not mean that Qt has handled the click, so callers still
        // wait for its effect.
        joinHelpers();
    }
    void screenshot(const std::string& name) { application->screenshot(test::binaryFolder() / "screenshots" / name); }

    // Every text item that shows `text` draws it as plain text, never as markup that could fetch a picture (a text
    // field has no other kind).
    static void expectPlainWherever(QQuickWindow& window, const QString& text) {
        // Counts the matches so that the check cannot pass merely because the text was nowhere on
        // screen.
        int found = 0;
        for (auto* item : itemsOf(window)) {
            // inherits() compares class names and accepts subclasses, so a Label from Qt Quick
            // Controls counts as a QQuickText here.
            if (!item->isVisible()
                || !(item->inherits("QQuickText") || item->inherits("QQuickTextEdit")
                     || item->inherits("QQuickTextInput")))
                continue;
            if (!item->property("text").toString().contains(text))
                continue;
            ++found;
            // 0 is Qt::PlainText, while a Text item left alone guesses its format. A single-line
            // input has no such property; the invalid value it returns converts to 0 and passes as
            // well.
            EXPECT_EQ(item->property("textFormat").toInt(), 0)
                << item->objectName().toStdString() << " shows “" << item->property("text").toString().toStdString()
                << "” as markup";
        }
        EXPECT_GT(found, 0) << "nothing shows it";
    }
};

// One window goes through every page in turn, and each step builds on the last: which page is
// open, what has been stored and whether writes work all carry over.
TEST_F(SettingsOnDisplay, ControlCommaOpensSettingsWhosePagesStoreWhatIsClickedAndFlipBackWhenTheyCannot) {
    QtMainContext context;
    test::SettingsFixture fixture;
    test::ManualClock clock;
    // Kept as a plain local that the page reads through its `facts` callback. Changing it later
    // has no effect on screen until the page is refreshed.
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

    // The commands open windows and the windows need the commands, so the circle is closed through
    // this pointer. It must be set before a command runs, which is why it is filled in ahead of
    // the first open().
    DesktopWindows* opener = nullptr;
    ShellCommands commands({[&](const QString& window) { opener->open(window.toStdString()); }, {}, {}, {}}, false);
    test::ModelOnQt qt;
    MainWindowViewModel content(*qt.model, qt.services());
    // Gives each window its own root properties: the settings window gets the settings model, and
    // any other name gets the commands and the main content.
    DesktopWindows windows([&](const std::string& window) {
        if (window == "settings")
            return QVariantMap{{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)}};
        return QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                           {QStringLiteral("main"), QVariant::fromValue<QObject*>(&content)}};
    });
    opener = &windows;
    // The main window has to be up and active first, since it is the one that receives Control and
    // comma.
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
    // An unset value is an empty optional and differs from false, so this waits for a stored false
    // and not just for the lack of a value.
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return fixture.defaults.boolValue("showMenuBarExtra") == std::optional<bool>(false); }));
    EXPECT_FALSE(named(*window, QStringLiteral("menuBarIconSwitch"))->property("checked").toBool());
    settle();
    screenshot("settings-general.png");

    click(named(*window, QStringLiteral("tab-remote")));
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named(*window, QStringLiteral("row-photos")) != nullptr; }));
    // The chosen tab is itself written to the settings file, which is why a file that refuses
    // writes later keeps the window on its page.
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
    // An empty removal() means that the question has been answered, so the test waits on the model
    // here and not on the dialog's items.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return remotePage->removal().isEmpty(); }));
    joinHelpers();
    EXPECT_EQ(facts.devices.size(), 2u);

    // Each pass waits for the stored page name to match the tab just clicked. Privacy comes last,
    // so it is the page on screen for the checks after the loop.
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
        // The field's top left corner is mapped into its row, so its top may not be above 0 and
        // its bottom may not pass the row's height. Controls laid out against a stale row would
        // fall outside.
        auto* field = named(*window, QStringLiteral("addressField"));
        auto* row = named(*window, QStringLiteral("row-address"));
        const auto fieldAt = field->mapToItem(row, QPointF(0, 0));
        EXPECT_GE(fieldAt.y(), 0);
        EXPECT_LE(fieldAt.y() + field->height(), row->height());
        EXPECT_LT(row->height(), 100) << "one line of title, one of explanation";
    }
    // Writes are broken only after the return to General, because choosing a tab is a write too
    // and would have been refused.
    fixture.breakWrites();
    auto* next = named(*window, QStringLiteral("playNextEpisodeSwitch"));
    click(next);
    // The failure item may be missing or have no text yet, so both are checked before the wait
    // ends.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        auto* failure = named(*window, QStringLiteral("rowFailure"));
        return failure != nullptr && !failure->property("text").toString().isEmpty();
    }));
    settle();
    // The switch is back on although nothing was ever stored for it: the value shown is the
    // default, and the refused click has left no trace in the settings.
    EXPECT_TRUE(named(*window, QStringLiteral("playNextEpisodeSwitch"))->property("checked").toBool());
    EXPECT_FALSE(fixture.defaults.boolValue("playNextEpisode").has_value());
    screenshot("settings-general-refused.png");
    // The tab chosen cannot be kept either: the window stays on its page and says why.
    click(named(*window, QStringLiteral("tab-remote")));
    // A page that cannot be stored is not opened. The failure is set on the window's model, while
    // General's address row and its selected tab stay as they were.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !settings.pageFailure().isEmpty(); }));
    settle();
    EXPECT_NE(named(*window, QStringLiteral("pageFailure")), nullptr);
    EXPECT_NE(named(*window, QStringLiteral("row-address")), nullptr);
    EXPECT_EQ(named(*window, QStringLiteral("tab-general"))->property("checked"), true);
    // Clearing the lock file's path lets writes through again. Without this the next click on the
    // remote tab would be refused and the long failure would never come on screen.
    std::filesystem::remove(FileLock::lockFileFor(fixture.defaults.file()));

    // A long failure wraps under the title: the window stays as wide and grows taller.
    const auto before = window->height();
    facts.status = PhoneRemoteFacts::Status::failed;
    // Ten characters 200 times make 2000, the length the wait below looks for, so the page must
    // carry the whole message and not a shortened one.
    for (int word = 0; word < 200; ++word)
        facts.failureMessage += "port 8210 ";
    // The page learns of the changed facts only by reading them again, so it is refreshed before
    // its tab is opened.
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

// Runs the same typing and clicking twice, first with a settings file that takes writes and then
// with one that refuses them. Each pass has its own fixture, so broken writes and stored values do
// not carry over.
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
        auto* forget = named(*window, QStringLiteral("forgetButton"));
        ASSERT_NE(forget, nullptr) << "a missing TV can be forgotten";
        // The colour is read from the button's content item, which draws the label; the button's
        // own properties would not show it.
        EXPECT_EQ(forget->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(),
                  QColor(QStringLiteral("#ff6961")))
            << "written in red";
        // Broken only once the sheet is on screen, so that opening it is the same in both passes.
        if (!writable)
            fixture.breakWrites();

        // Nothing is clicked first, so the sheet itself has to put the focus in the name field.
        // The name is later exactly "Den", so no earlier text may be left in the field either.
        xdotoolLater({"type", "--delay", "20", "Den"});
        joinHelpers();
        click(named(*window, QStringLiteral("uhdSwitch")));
        // Holds in both passes, even with writes refused: the switch changes the sheet's own
        // state, and storing waits for Return.
        ASSERT_TRUE(test::DisplayApplication::processUntil(
            [&] { return !sheet.state().value(QStringLiteral("playsUHD")).toBool(); }));
        xdotoolLater({"key", "Return"});
        joinHelpers();
        if (writable) {
            ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window->isVisible(); }));
            ASSERT_EQ(renamed.size(), 1u);
            EXPECT_EQ(renamed[0].customName, "Den");
            // Capabilities are stored per television under its identifier, so the lookup goes
            // through that key before it reaches the switch's value.
            EXPECT_EQ(fixture.defaults.value("televisionCapabilities")->at("udn:uuid:tv-1").at("playsUHD"), false);
        } else {
            // The failure text is what ends this wait. That the window is still visible would
            // prove nothing by itself, since it was visible before Return as well.
            ASSERT_TRUE(test::DisplayApplication::processUntil(
                [&] { return named(*window, QStringLiteral("sheetFailure")) != nullptr; }));
            settle();
            EXPECT_TRUE(window->isVisible()) << "Done keeps the sheet open";
            EXPECT_TRUE(sheet.open());
            EXPECT_TRUE(renamed.empty());
            screenshot("television-sheet-refused.png");
            // Escape leaves without storing, so it closes the sheet even while the settings file
            // refuses writes.
            xdotoolLater({"key", "Escape"});
            joinHelpers();
            ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window->isVisible(); }));
        }
        // Closed here and not at the end of the scope, so that the deferred deletes run while the
        // engine and the sheet's model still exist.
        closeWindow(window);
    }
}

TEST_F(SettingsOnDisplay, ThePairingSheetDrawsTheCodeAndAsksAboutAWaitingPhoneByItsNameAsWritten) {
    QtMainContext context;
    test::SettingsFixture fixture;
    // Nothing runs this context. The remote's work is stood in for by a coroutine that returns at
    // once, and the test sets the invitation and the pairing request itself.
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
    // The URL places this inline QML in the module's own folder, so SettingsWindowBase and
    // PairingSheet are found as neighbours without an import. No file of that name has to exist.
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
    // No invitation has been set yet, so the sheet has neither a code nor a question to show.
    EXPECT_EQ(sheet.content(), QStringLiteral("progress"));

    remote::PairingInvitation invitation;
    invitation.serverID = "box";
    invitation.serverName = "Test Box";
    invitation.host = "127.0.0.1";
    invitation.port = 8210;
    invitation.code = "012345";
    invitation.publicKeyPin = "0123456789abcdef";
    // Set in one go after every field is filled in, so that the sheet does not draw a code from
    // half an invitation.
    phone->invitation.set(invitation);
    ASSERT_TRUE(
        test::DisplayApplication::processUntil([&] { return named(*window, QStringLiteral("qrCode")) != nullptr; }));
    settle();
    // The code is text and not a number: "012345" keeps its leading zero and is split after the
    // third digit into "012 345".
    EXPECT_EQ(named(*window, QStringLiteral("pairingCode"))->property("text").toString(), QStringLiteral("012 345"));
    EXPECT_GT(sheet.qrSize(), 20);
    screenshot("pairing-invitation.png");

    // The invitation stays set underneath, so the question takes precedence over the code for as
    // long as a request is waiting.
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
    // Escape clears just the request. With the invitation still there the content falls back to
    // "invitation", and the sheet stays open.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !phone->pairingRequest.get().has_value(); }));
    EXPECT_TRUE(sheet.open());
    EXPECT_EQ(sheet.content(), QStringLiteral("invitation"));
    sheet.disappeared();
    closeWindow(window);
}

// The settings window on its General page over a closed-lid controller whose lid, power helper and service manager
// are fakes; the install commands come in the services' own message box.
class ClosedLidOnDisplay : public SettingsOnDisplay {
protected:
    using HelperStatus = PowerHelperService::Status;

    // An empty `lid` stands for a machine without one, false for an open lid and true for a closed
    // one. The window reads the fake service through the controller, so a test sets the service's
    // state before calling this.
    void open(std::optional<bool> lid) {
        // A window open before goes first: its page reads the controller.
        closeWindow(window);
        // Taken down from the reader to what is read: the component, the settings, then the
        // connection whose slot holds the General page's raw pointer, and last the controller that
        // the page reads.
        component.reset();
        settings.reset();
        follows.disconnect();
        controller.reset();
        const MainExecutor executor = QtMainExecutor(context);
        controller = std::make_unique<ClosedLid>(ClosedLid::Services{
            .main = executor,
            .clock = clock,
            .defaults = fixture.defaults,
            .helper = link,
            .service = service,
            .sleepGuard = guard,
            .build = "1",
            .showLoginItems =
                [this, executor] {
                    // Showing the box means waiting for an answer, so it runs as a coroutine of
                    // its own and the controller's call returns at once. The executor is captured
                    // by value because it is a local of open().
                    asio::co_spawn(executor,
                                   showPowerHelperApproval(alerts, sentence,
                                                           [](const std::string& commands) {
                                                               QGuiApplication::clipboard()->setText(qtText(commands));
                                                           }),
                                   asio::detached);
                },
            .readLid = [lid] { return lid; },
            .readPower = [] { return PowerSource{}; },
            .readThermal = [] { return ThermalState::nominal; },
        });
        // The locale is fixed so that the percentage in the row's sentence reads the same on every
        // machine.
        auto* general = new GeneralSettingsViewModel({.main = executor,
                                                      .defaults = fixture.defaults,
                                                      .signal = fixture.signal(),
                                                      .closedLid = controller.get(),
                                                      .locale = "en_US"});
        // This ties the page to the controller: whenever the controller reports a change the page
        // reads it again, which is how refreshStatus() in the tests reaches the screen.
        follows = controller->observe([general](std::string_view) { general->refresh(); });
        // The other three pages are null, as these tests stay on General.
        settings = std::make_unique<SettingsViewModel>(SettingsViewModel::Services{fixture.defaults, false}, general,
                                                       nullptr, nullptr, nullptr);
        component =
            std::make_unique<QQmlComponent>(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/Settings.qml")));
        window = showWindow(*component, {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings.get())}});
        ASSERT_NE(window, nullptr);
        settle();
    }
    void TearDown() override {
        // GoogleTest destroys the fixture's members only after TearDown, so the window is closed
        // here, ahead of the base class's own clean-up.
        closeWindow(window);
        SettingsOnDisplay::TearDown();
    }

    // Null on a machine without a lid, where the row is not shown.
    QQuickItem* closedLidRow() const { return named(*window, QStringLiteral("row-closedLid")); }
    QString closedLidDetail() const {
        // Other rows have a "rowDetail" as well, so the search starts from the closed-lid row.
        // Without that row the result is an empty string.
        auto* detail = namedIn(closedLidRow(), QStringLiteral("rowDetail"));
        return detail == nullptr ? QString() : detail->property("text").toString();
    }

    // The rows shown, top to bottom, and whether a divider stands between every two of them and nowhere else.
    std::vector<std::string> rowsInOrder(bool& dividedOnce) const {
        // The top edge comes first in the pair, so a plain sort puts the rows in the order they
        // are seen, whatever their order in the item tree.
        std::vector<std::pair<double, QQuickItem*>> rows;
        std::vector<QQuickItem*> dividers;
        for (auto* item : itemsOf(*window)) {
            if (!item->isVisible())
                continue;
            if (item->objectName().startsWith(QStringLiteral("row-")))
                rows.emplace_back(item->mapToScene(QPointF()).y(), item);
            else if (item->objectName() == QStringLiteral("divider"))
                dividers.push_back(item);
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> names;
        // Drops the four characters of "row-", so "row-address" becomes "address".
        for (const auto& [top, row] : rows)
            names.push_back(row->objectName().mid(4).toStdString());
        // Four rows need three dividers and five need four. The total catches a stray divider
        // above the first row or below the last, which the loop over the gaps would not see.
        // Adding to the dividers keeps the unsigned sizes from wrapping when there are no rows.
        dividedOnce = dividers.size() + 1 == rows.size();
        for (std::size_t index = 1; index < rows.size(); ++index) {
            const double above = rows[index - 1].first + rows[index - 1].second->height();
            const double below = rows[index].first;
            const auto between = std::count_if(dividers.begin(), dividers.end(), [&](QQuickItem* divider) {
                const double top = divider->mapToScene(QPointF()).y();
                // A divider counts when it lies wholly between the bottom of one row and the top
                // of the next, with half a pixel of slack for fractional positions.
                return top >= above - 0.5 && top + divider->height() <= below + 0.5;
            });
            // Once one gap has no divider or two of them, the result stays false.
            dividedOnce = dividedOnce && between == 1;
        }
        return names;
    }

    static std::vector<QMessageBox*> openBoxes() { return test::openMessageBoxes(); }
    static QMessageBox* activeBox() {
        // Waits for exactly one box that also has the focus, since Return is sent to whichever
        // window is active. Two boxes at once make the wait run out and give null.
        if (!test::DisplayApplication::processUntil(
                [] { return openBoxes().size() == 1 && openBoxes()[0]->isActiveWindow(); }))
            return nullptr;
        return openBoxes()[0];
    }
    void clickButton(QMessageBox& box, const QString& text) {
        for (auto* button : box.buttons())
            if (button->text() == text) {
                const QPoint centre = button->mapToGlobal(button->rect().center());
                xdotoolLater({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
                joinHelpers();
                return;
            }
        // Reached only when no label matched. It marks the test as failed but lets it go on.
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // Members are destroyed from the bottom up, so each stands below what it uses: the window goes
    // first, then the component and its engine, the settings and the connection, and only then the
    // controller and the fakes it refers to.
    QtMainContext context;
    test::ManualClock clock;
    test::SettingsFixture fixture;
    // Shared with the controller, so a test can go on steering the fakes after open() has handed
    // them over.
    std::shared_ptr<test::FakePowerHelperLink> link = std::make_shared<test::FakePowerHelperLink>();
    std::shared_ptr<test::FakePowerHelperService> service = std::make_shared<test::FakePowerHelperService>(clock);
    // The callback does nothing, so the guard cannot touch the sleep setting of the machine that
    // runs the tests.
    SleepGuard guard{[](bool) {}, clock};
    QtServiceAlerts alerts;
    // Taken from the real systemd service, though the controller works with the fake one, so the
    // box shows and copies the text that a real installation would produce.
    const std::string sentence =
        SystemdPowerHelperService({"/opt/vistagon/systemd", "/etc/systemd/system"}).approvalSentence();
    std::unique_ptr<ClosedLid> controller;
    // A scoped connection cuts itself when destroyed. Standing after the controller, it is gone
    // before the controller is.
    boost::signals2::scoped_connection follows;
    std::unique_ptr<SettingsViewModel> settings;
    QQmlApplicationEngine engine;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ClosedLidOnDisplay, ADividerStandsBetweenEveryTwoRowsWithOrWithoutALid) {
    struct Case {
        std::optional<bool> lid;
        std::vector<std::string> rows;
    };
    // An open and a closed lid give the same five rows: the closed-lid row depends on there being
    // a lid, not on its position.
    const std::vector<Case> cases = {
        {std::nullopt, {"address", "menuBarIcon", "playNextEpisode", "automaticUpdates"}},
        {false, {"address", "menuBarIcon", "playNextEpisode", "closedLid", "automaticUpdates"}},
        {true, {"address", "menuBarIcon", "playNextEpisode", "closedLid", "automaticUpdates"}},
    };
    for (const auto& entry : cases) {
        const auto name = entry.lid ? (*entry.lid ? "closed lid" : "open lid") : "no lid";
        open(entry.lid);
        // Starts as false and is filled in by rowsInOrder, so the row names and the dividers are
        // judged from one look at the window.
        bool dividedOnce = false;
        EXPECT_EQ(rowsInOrder(dividedOnce), entry.rows) << name;
        EXPECT_TRUE(dividedOnce) << name;
        if (!entry.lid)
            screenshot("settings-general-no-lid.png");
        closeWindow(window);
    }
}

TEST_F(ClosedLidOnDisplay, TheRowFollowsTheHelperAndItsButtonShowsTheCommandsThatTheBoxCopies) {
    const auto standard = QString::fromStdString(closedLidStandardText("en_US"));
    const auto approvalText =
        QStringLiteral("Install Vistagon’s power helper with the commands under “Show Install Commands…” to finish.");
    // Drawn from the same sentence the box is given, so the clipboard is compared with exactly the
    // commands that belong to it.
    const auto commands = QString::fromStdString(powerHelperApproval(sentence).commands);
    // Set before open(), which builds the controller over this service. Registering then moves the
    // fake straight on to waiting for approval, so one click on the switch is enough to bring up
    // the box.
    service->state = HelperStatus::notRegistered;
    service->afterRegistering = HelperStatus::requiresApproval;
    open(false);

    // Off: the standard sentence, with the threshold as this locale writes it.
    EXPECT_EQ(namedIn(closedLidRow(), QStringLiteral("rowTitle"))->property("text").toString(),
              QStringLiteral("Keep playing with the lid closed"));
    EXPECT_EQ(closedLidDetail(), standard);
    // `standard` comes from the application's own function, so comparing with it alone would not
    // notice a wrong number. This pins the threshold and its spelling, "20%" with no space.
    EXPECT_TRUE(closedLidDetail().contains(QStringLiteral("below 20%,")));
    EXPECT_FALSE(named(*window, QStringLiteral("closedLidSwitch"))->property("checked").toBool());
    EXPECT_EQ(named(*window, QStringLiteral("approvalButton")), nullptr);
    screenshot("settings-closed-lid-off.png");

    // On, where installing needs root rights: the box with the install commands comes by itself.
    QGuiApplication::clipboard()->clear();
    click(named(*window, QStringLiteral("closedLidSwitch")));
    auto* box = activeBox();
    ASSERT_NE(box, nullptr) << "the approval box";
    // Compares the whole history of calls, so a second registration or any other call would fail
    // here.
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"});
    EXPECT_EQ(controller->status(), ClosedLid::Status::needsApproval);
    // The wish is stored as soon as the switch is turned on, although the helper still waits for
    // approval.
    EXPECT_EQ(fixture.defaults.boolValue(ClosedLid::enabledKey), std::optional<bool>(true));
    EXPECT_EQ(box->text(), QStringLiteral("Install the power helper"));
    EXPECT_EQ(box->informativeText(), QString::fromStdString(sentence));
    for (auto* label : box->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    settle();
    screenshot("power-helper-approval.png");
    clickButton(*box, QStringLiteral("Copy Commands"));
    ASSERT_TRUE(test::DisplayApplication::processUntil([] { return openBoxes().empty(); }));
    // Waited for separately, since the box closes first and the coroutine that copies the commands
    // may get its turn only afterwards.
    EXPECT_TRUE(test::DisplayApplication::processUntil([&] {
        return QGuiApplication::clipboard()->text() == commands;
    })) << QGuiApplication::clipboard()->text().toStdString();

    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return closedLidDetail() == approvalText; }));
    EXPECT_TRUE(named(*window, QStringLiteral("closedLidSwitch"))->property("checked").toBool());
    auto* approvalButton = named(*window, QStringLiteral("approvalButton"));
    ASSERT_NE(approvalButton, nullptr);
    EXPECT_EQ(approvalButton->property("text").toString(), QStringLiteral("Show Install Commands…"));
    settle();
    screenshot("settings-closed-lid-approval.png");

    // The row's button shows the box again; Return only closes it.
    QGuiApplication::clipboard()->clear();
    click(approvalButton);
    box = activeBox();
    ASSERT_NE(box, nullptr) << "the box again, from the button";
    EXPECT_EQ(box->informativeText(), QString::fromStdString(sentence));
    xdotoolLater({"key", "Return"});
    joinHelpers();
    ASSERT_TRUE(test::DisplayApplication::processUntil([] { return openBoxes().empty(); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"}) << "the button registers nothing";

    // Installed by hand: the standard sentence again, and no button.
    service->state = HelperStatus::enabled;
    // Changing the fake tells nobody, so the controller is asked to look again, and its observer
    // then refreshes the row.
    controller->refreshStatus();
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return closedLidDetail() == standard; }));
    settle();
    EXPECT_EQ(named(*window, QStringLiteral("approvalButton")), nullptr);

    // The helper's files gone from the installation: the red sentence.
    service->state = HelperStatus::notFound;
    controller->refreshStatus();
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        return closedLidDetail()
               == QStringLiteral(
                   "Vistagon can't find its power helper. Download Vistagon again and replace this copy.");
    }));
    settle();
    // The same red as the television sheet's forget button, read from the detail text within this
    // row.
    EXPECT_EQ(namedIn(closedLidRow(), QStringLiteral("rowDetail"))->property("color").value<QColor>(),
              QColor(QStringLiteral("#ff6961")));
    EXPECT_EQ(named(*window, QStringLiteral("approvalButton")), nullptr);
    // The long sentence has to wrap within the window's width and not push the row wider.
    EXPECT_LE(closedLidRow()->width(), 540);
    screenshot("settings-closed-lid-failed.png");
}

}  // namespace
}  // namespace vistagon
