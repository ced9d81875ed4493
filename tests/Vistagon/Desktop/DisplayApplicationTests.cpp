// The window tests' application object: one process makes one after another, suite after suite, and each must start
// as clean as the first.
#include <gtest/gtest.h>

#include <memory>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Vistagon/Desktop/QtText.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"

namespace vistagon {
namespace {

// A window whose box moves for as long as it is open.
constexpr const char* movingBoxWindow = R"(
    import QtQuick
    Window {
        width: 200
        height: 120
        visible: true
        Rectangle {
            objectName: "box"
            width: 20
            height: 20
            color: "steelblue"
            NumberAnimation on x { from: 0; to: 160; duration: 800; loops: Animation.Infinite }
        }
    })";

TEST(DisplayApplicationLifetime, AWindowClosedMidAnimationRightBeforeTheEndLeavesTheNextApplicationAnimating) {
    // The first application's window goes while its box moves, and the application ends with no events between;
    // the second's animation then runs on the same thread's animation clock.
    for (int application = 0; application < 2; ++application) {
        SCOPED_TRACE(application);
        test::DisplayApplication display;
        ASSERT_TRUE(display.ready()) << "Xvfb and xdotool are installed by scripts/install-dependencies.";
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(movingBoxWindow, QUrl(QStringLiteral("qrc:/moving-box-test.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << utf8(component.errorString());
        auto* box = window->findChild<QQuickItem*>(QStringLiteral("box"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return box->x() > 20; }))
            << "the box moves on the animation clock";
    }
}

}  // namespace
}  // namespace vistagon
