// Under a virtual X server with no session bus: while the window presents, the X server's screen saver
// (set to come on after one idle second) stays off; once the presentation ends, it comes on again.
#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "app/idle_inhibitor.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

// Last: the X11 headers define names (None, Bool, Status) that the others use.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

using vorlind::app::IdleInhibitor;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

// ScreenSaverOn, ScreenSaverOff or ScreenSaverDisabled, asked over a connection of its own.
int screenSaverState(Display* display) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const int state = info->state;
    XFree(info);
    return state;
}

}  // namespace

class X11IdleCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    vorlind::app::testing::FakeParts parts_;

  private slots:
    void screenSaverHeldOffWhilePresenting() {
        home_ = vorlind::app::testing::freshDataHome();
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display != nullptr);
        XSetScreenSaver(display, 1, 1, DontPreferBlanking, AllowExposures);
        XResetScreenSaver(display);
        XSync(display, False);

        vorlind::app::FormOptions o = parts_.quietOptions(cameras_);
        TForm1 form(o);
        form.show();
        child<QPushButton>(form, "FullScreenBtn")->click();
        QCOMPARE(form.idleInhibitor()->way(), IdleInhibitor::Way::X11);
        XResetScreenSaver(display);
        XSync(display, False);
        QTest::qWait(2500);
        QCOMPARE(screenSaverState(display), ScreenSaverOff);

        QTest::keyClick(form.screenWindow(), Qt::Key_Escape);
        QVERIFY(form.idleInhibitor()->way() != IdleInhibitor::Way::X11);
        QTRY_COMPARE_WITH_TIMEOUT(screenSaverState(display), ScreenSaverOn, 5000);
        XCloseDisplay(display);
    }
};

int main(int argc, char** argv) {
    // No session services: the X server's own screen saver is the one to hold off.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlind-test-bus");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    X11IdleCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "x11_idle_check.moc"
