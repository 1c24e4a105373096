// The cameras inside a sandbox: the portal's questions on a private session bus, answered by a fake
// portal that hands over a connection to a real PipeWire daemon, on which the test camera is listed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QVariantMap>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <thread>

#include "app/camera_portal.h"
#include "pipeline/camera/pipewire_camera.h"
#include "pipewire_session.h"

namespace {

// A connection to the daemon's socket, as the portal makes one for the sandboxed program.
int connectToDaemon() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
    // The copy is bounded by sun_path and always ends in a zero; a longer path would be cut, and
    // connect would then look for the cut one.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Plays the portal on the bus: Q_CLASSINFO gives the interface name the caller addresses, the
// public slots become its methods and IsCameraPresent its property. Method calls are noted in
// calls in the order they arrive; reading the property leaves no trace there.
class FakeCameraPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Camera")
    Q_PROPERTY(bool IsCameraPresent READ isCameraPresent)
  public:
    FakeCameraPortal(QDBusConnection bus, bool present, uint response)
        : bus_(std::move(bus)), present_(present), response_(response) {}
    bool isCameraPresent() const { return present_; }
    QStringList calls;

  public slots:
    QDBusObjectPath AccessCamera(const QVariantMap& options, const QDBusMessage& message) {
        calls << "AccessCamera";
        // The caller's unique bus name becomes part of the request path: ":1.42" loses its colon
        // and turns into "1_42", so with the token "t7" the path ends in request/1_42/t7.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value("handle_token").toString());
        // The user answers a moment later.
        QTimer::singleShot(50, this, [this, path] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            // The signal carries the response code first, then the results, empty here. Code 0
            // grants access; the tests use 1 and 2 for a refusal and a closed dialog.
            signal << response_ << QVariantMap{};
            bus_.send(signal);
        });
        // The path goes back at once, before the timer fires, so the caller has its reply ahead of
        // the Response signal.
        return QDBusObjectPath(path);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QVariantMap& /*options*/) {
        calls << "OpenPipeWireRemote";
        const int fd = connectToDaemon();
        // QDBusUnixFileDescriptor duplicates the descriptor, so this function still owns fd and
        // has to close it or leak one per call.
        QDBusUnixFileDescriptor out(fd);
        ::close(fd);
        return out;
    }

  private:
    QDBusConnection bus_;
    bool present_;
    uint response_;
};

}  // namespace

// One PipeWire session serves all tests, while ask() sets up a new portal for each question and
// takes it down again.
class CameraPortalTest : public QObject {
    Q_OBJECT
    std::unique_ptr<vorlind::test::PipeWireSession> session_;
    int round_ = 0;

    // The portal's answers as given; the calls it got; the remote handed over.
    int ask(bool present, uint response, QStringList& calls) {
        const QString name = QStringLiteral("portal%1").arg(++round_);
        // A connection of its own gives the portal another unique name than the caller on
        // sessionBus(). Qt keeps connections by name, hence the counter: portal1, portal2 and so
        // on.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        FakeCameraPortal portal(bus, present, response);
        // The object is registered before the service name, so whoever finds the name also finds
        // the object behind it.
        bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        bus.registerService("org.freedesktop.portal.Desktop");
        // The portal lives in this same thread, so its slots and its 50 ms timer can run only
        // while this call processes events.
        const int fd = vorlind::app::openCameraRemote(QDBusConnection::sessionBus(), 10000);
        calls = portal.calls;
        // With the name given up, noPortalGivesNoConnection finds a bus without a portal although
        // it runs after other questions.
        bus.unregisterService("org.freedesktop.portal.Desktop");
        bus.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus(name);
        return fd;
    }

  private slots:
    void initTestCase() { session_ = std::make_unique<vorlind::test::PipeWireSession>(); }
    void cleanupTestCase() { session_.reset(); }

    void refusedOrWithoutCameraGivesNoConnection_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("expectedCalls");
        // Response 0 would grant access, so the -1 and the empty call list must come from the
        // missing camera alone.
        QTest::newRow("no camera") << false << 0U << QStringList{};
        QTest::newRow("the user refused") << true << 1U << QStringList{"AccessCamera"};
        QTest::newRow("the dialog was closed") << true << 2U << QStringList{"AccessCamera"};
    }
    void refusedOrWithoutCameraGivesNoConnection() {
        QFETCH(bool, present);
        QFETCH(uint, response);
        QFETCH(QStringList, expectedCalls);
        QStringList calls;
        QCOMPARE(ask(present, response, calls), -1);
        QCOMPARE(calls, expectedCalls);
    }

    void noPortalGivesNoConnection() {
        QCOMPARE(vorlind::app::openCameraRemote(QDBusConnection::sessionBus(), 2000), -1);
    }

    void grantedGivesTheConnectionOnWhichTheCamerasAreListed() {
        const pid_t camera = session_->startCamera({"--name", "Portal camera"});
        QStringList calls;
        const int fd = ask(true, 0, calls);
        QCOMPARE(calls, (QStringList{"AccessCamera", "OpenPipeWireRemote"}));
        QVERIFY(fd >= 0);
        auto system = vorlind::camera::PipeWireSystem::connect(fd);
        bool listed = false;
        // Nodes are announced some time after connecting, so the list is polled: at most 500
        // rounds of 20 ms, about 10 seconds, ending at the first match.
        for (int i = 0; i < 500 && !listed; ++i) {
            for (const auto& n : system->nodes()) listed = listed || n.name == "Portal camera";
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QVERIFY(listed);
        session_->stopCamera(camera);
    }
};

QTEST_GUILESS_MAIN(CameraPortalTest)
#include "camera_portal_test.moc"
