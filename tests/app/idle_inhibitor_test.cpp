// The screen kept on during a show: the calls that reach a screen-saver service and a desktop portal on
// a private session bus (a dbus-daemon of the test's own, with fake services that note every call),
// from the inhibitor alone and from the window as it presents and stops.
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

#include <cstdio>
#include <memory>

#include "app/idle_inhibitor.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::IdleInhibitor;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

// Every call a fake service was given, in order.
QStringList g_calls;

// Both slots are exported as D-Bus methods of the interface named in Q_CLASSINFO, so their names
// and argument types are the wire contract: two strings in and an unsigned integer out for
// Inhibit, one unsigned integer in for UnInhibit. Renaming a slot or changing a type makes the
// calls fail to match.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        g_calls << QStringLiteral("Inhibit %1 %2").arg(application, reason);
        // Counts up before returning, so the first hold gets 41 and the second 42. The tests
        // compare these numbers to see that a release carries the cookie of its own hold.
        return ++cookie_;
    }
    void UnInhibit(uint cookie) { g_calls << QStringLiteral("UnInhibit %1").arg(cookie); }

  private:
    uint cookie_ = 40;
};

// A portal hold has no cookie: it is ended by calling Close on the request object whose path
// Inhibit returned. The noted text contains the path, which shows the hold that was ended.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
  public:
    explicit FakeRequest(QString path) : path_(std::move(path)) {}
  public slots:
    void Close() { g_calls << QStringLiteral("Close %1").arg(path_); }

  private:
    QString path_;
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
  public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
  public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
        // The last element counts the holds of this portal, so the first request ends in t1. The
        // test of the portal expects that exact path in its Close call.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(++count_);
        g_calls << QStringLiteral("Inhibit '%1' %2 %3")
                       .arg(window)
                       .arg(flags)
                       .arg(options.value("reason").toString());
        // The request is exported before the path is returned, so a caller can send Close as soon
        // as it has the answer. The portal becomes its parent and deletes it.
        auto* request = new FakeRequest(path);
        request->setParent(this);
        bus_.registerObject(path, request, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }

  private:
    QDBusConnection bus_;
    int count_ = 0;
};

// The services of one test, on a connection of their own, gone with it.
struct FakeSession {
    // Declared first and so destroyed last, after the fake objects that are registered on it.
    QDBusConnection bus;
    std::unique_ptr<FakeScreenSaver> screenSaver;
    std::unique_ptr<FakePortal> portal;

    // The name must be new for each session, because connectToBus gives back the existing
    // connection when the name is already in use.
    FakeSession(bool withScreenSaver, bool withPortal, const QString& name)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
        // The list is shared by all the tests, which compare its whole content and its size, so it
        // must start empty here.
        g_calls.clear();
        if (withScreenSaver) {
            screenSaver = std::make_unique<FakeScreenSaver>();
            // The object is registered before the service name is taken, so whoever sees the name
            // on the bus also finds the object behind it. The portal below follows the same order.
            bus.registerObject("/org/freedesktop/ScreenSaver", screenSaver.get(),
                               QDBusConnection::ExportAllSlots);
            bus.registerService("org.freedesktop.ScreenSaver");
        }
        if (withPortal) {
            portal = std::make_unique<FakePortal>(bus);
            bus.registerObject("/org/freedesktop/portal/desktop", portal.get(),
                               QDBusConnection::ExportAllSlots);
            bus.registerService("org.freedesktop.portal.Desktop");
        }
    }
    ~FakeSession() {
        // Both names are given up without asking which were taken; for a name this connection does
        // not own the call changes nothing.
        bus.unregisterService("org.freedesktop.ScreenSaver");
        bus.unregisterService("org.freedesktop.portal.Desktop");
        // The name is read before the handle is replaced by an empty one. The connection closes
        // when its last handle is dropped, and the portal's copy goes with the members after this
        // body.
        const QString name = bus.name();
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
};

const QString kReason = QStringLiteral("Showing a live mosaic");

}  // namespace

class IdleInhibitorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;
    int session_ = 0;

    // Gives fake1, fake2 and so on. The counter is not reset between tests, so no two sessions
    // share a connection name.
    QString nextName() { return QStringLiteral("fake%1").arg(++session_); }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
    }

    // Both services run, and the expected list holds calls to the screen-saver service alone, so
    // this also checks that it is preferred to the portal.
    void screenSaverServiceHeldThenReleasedWithItsCookie() {
        FakeSession session(true, true, nextName());
        IdleInhibitor inhibitor(kReason);
        inhibitor.setHeld(true);
        // The way is known once the service's answer has come over the bus, so the check runs the
        // event loop until then.
        QTRY_COMPARE(inhibitor.way(), IdleInhibitor::Way::ScreenSaverService);
        inhibitor.setHeld(true);  // no second hold
        inhibitor.setHeld(false);
        // The whole list is compared: a second hold from the repeated setHeld(true) would show as
        // an extra Inhibit entry.
        QTRY_COMPARE(g_calls, QStringList({"Inhibit Vorlind " + kReason, "UnInhibit 41"}));
        QCOMPARE(inhibitor.way(), IdleInhibitor::Way::None);
    }

    void portalWhenNoScreenSaverServiceRuns() {
        FakeSession session(false, true, nextName());
        IdleInhibitor inhibitor(kReason);
        inhibitor.setHeld(true);
        QTRY_COMPARE(inhibitor.way(), IdleInhibitor::Way::Portal);
        // Idle is flag 8 of the portal's Inhibit.
        QCOMPARE(g_calls, QStringList({"Inhibit '' 8 " + kReason}));
        inhibitor.setHeld(false);
        // Closing travels over the bus too, so the test waits for the second entry before reading
        // index 1.
        QTRY_COMPARE(g_calls.size(), 2);
        QCOMPARE(g_calls.at(1), QStringLiteral("Close /org/freedesktop/portal/desktop/request/1_1/t1"));
    }

    // Let go before the service answered, or gone while held: the hold still ends.
    void releasedBeforeTheAnswerAndWhenDestroyed() {
        FakeSession session(true, false, nextName());
        {
            IdleInhibitor inhibitor(kReason);
            // No event loop runs between these two calls, so the release is asked for while the
            // cookie is still unknown. UnInhibit 41 can be sent only after the answer has brought
            // it.
            inhibitor.setHeld(true);
            inhibitor.setHeld(false);
            QTRY_COMPARE(g_calls, QStringList({"Inhibit Vorlind " + kReason, "UnInhibit 41"}));
            QCOMPARE(inhibitor.way(), IdleInhibitor::Way::None);
            // A fresh hold, which gets cookie 42. It is still held when the block ends, so the
            // destructor has to release it.
            inhibitor.setHeld(true);
            QTRY_COMPARE(inhibitor.way(), IdleInhibitor::Way::ScreenSaverService);
        }
        // Four entries in all: Inhibit and UnInhibit 41 from the first hold, Inhibit and UnInhibit
        // 42 from the second.
        QTRY_COMPARE(g_calls.size(), 4);
        QCOMPARE(g_calls.at(3), QStringLiteral("UnInhibit 42"));
    }

    void nothingToHoldWithWithoutServicesOffscreen() {
        FakeSession session(false, false, nextName());
        IdleInhibitor inhibitor(kReason);
        inhibitor.setHeld(true);
        // wanted() keeps what was asked for and way() what was achieved, so the two differ when no
        // service is there to take the hold.
        QCOMPARE(inhibitor.way(), IdleInhibitor::Way::None);
        QVERIFY(inhibitor.wanted());
        QVERIFY(g_calls.isEmpty());
    }

    // The window holds the screen while it presents, or while the chosen source plays into the output.
    void windowHoldsWhilePresentingOrPlaying() {
        FakeSession session(true, false, nextName());
        vorlind::app::FormOptions o = parts_->quietOptions(cameras_);
        TForm1 form(o);
        form.show();
        // The clock is stepped by hand. A tick with nothing presented and no file playing must not
        // take a hold.
        form.ClockTimer();
        QVERIFY(g_calls.isEmpty());
        child<QPushButton>(form, "FullScreenBtn")->click();
        QTRY_COMPARE(g_calls, QStringList({"Inhibit Vorlind " + kReason}));
        // The key goes to the separate screen window, and leaving it must release cookie 41.
        QTest::keyClick(form.screenWindow(), Qt::Key_Escape);
        QTRY_COMPARE(g_calls.size(), 2);
        QCOMPARE(g_calls.at(1), QStringLiteral("UnInhibit 41"));
        // The video file chosen as the source: held from the next tick of the clock on.
        child<QCheckBox>(form, "FileSourceBox")->click();
        form.ClockTimer();
        QTRY_COMPARE(g_calls.size(), 3);
        // Taking the file source away ends the second hold, again from the next tick on, so the
        // fourth entry carries cookie 42.
        child<QCheckBox>(form, "FileSourceBox")->click();
        form.ClockTimer();
        QTRY_COMPARE(g_calls.size(), 4);
        QCOMPARE(g_calls.at(3), QStringLiteral("UnInhibit 42"));
    }
};

// A session bus of the test's own, started before the application so that every connection uses it.
int main(int argc, char** argv) {
    // Declared before the process so that it outlives it: the daemon's socket lies in this folder.
    QTemporaryDir busDir;
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address",
                                                 "--address=unix:path=" + busDir.path() + "/bus"});
    // With --print-address the daemon writes its address to standard output, so readable output
    // shows that there is a line to read below. Each wait is limited to ten seconds.
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QByteArray address = daemon.readLine().trimmed();
    // Qt takes the session bus address from the environment when it connects, so this must come
    // before the application and its first connection. Otherwise the calls would go to the user's
    // real session.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    int status = 0;
    {
        // The inner block destroys the test and the application before the daemon is stopped, so
        // they do not lose their bus while still running.
        QApplication app(argc, argv);
        IdleInhibitorTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    daemon.terminate();
    daemon.waitForFinished(5000);
    return status;
}

#include "idle_inhibitor_test.moc"
