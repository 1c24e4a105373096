// The desktop portal's Camera interface: IsCameraPresent, AccessCamera, OpenPipeWireRemote.
#include "app/camera_portal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariantMap>
#include <optional>

namespace vorlind::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kCamera = QStringLiteral("org.freedesktop.portal.Camera");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Sends `call` and waits for its answer in a local event loop; nothing on an error or time-out.
std::optional<QDBusMessage> ask(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs) {
    // The watcher lives on this stack frame, so the function must not return before the loop ends.
    // The time-out is given to the call itself, which then finishes with an error message, and
    // that ends the loop like a real answer.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) loop.exec();
    const QDBusMessage reply = watcher.reply();
    // An error answer and an expired time-out both arrive as an error message, so one type test
    // covers them.
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

// Waits for the Response of a portal request.
class ResponseWait : public QObject {
    Q_OBJECT
  public:
    // The subscription starts in the constructor: an object made before the portal is called also
    // catches a Response that arrives while another event loop is running.
    ResponseWait(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
        bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    }
    ~ResponseWait() override {
        bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
    }
    // The response code (0: granted), or nothing on a time-out.
    std::optional<uint> wait(int timeoutMs) {
        // The Response may already have come in during an earlier loop, such as the one in ask;
        // entering the loop then would only sit out the time-out.
        if (!code_) {
            QTimer::singleShot(timeoutMs, &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        return code_;
    }

  public slots:
    void onResponse(uint code, const QVariantMap& /*results*/) {
        code_ = code;
        // Without a running loop this quit has no effect, which is why the code is stored first
        // and wait tests it.
        loop_.quit();
    }

  private:
    QDBusConnection bus_;
    QString path_;
    QEventLoop loop_;
    std::optional<uint> code_;
};

}  // namespace

bool insideSandbox() {
    return QFile::exists(QStringLiteral("/.flatpak-info"));
}

// Three steps in order: ask whether a camera is present, request access and wait for the user's
// decision, then fetch the connection. Each step returns -1 on failure, so the user is not asked
// when there is no camera. The descriptor returned belongs to the caller.
int openCameraRemote(const QDBusConnection& bus, int timeoutMs) {
    if (!bus.isConnected()) return -1;
    QDBusMessage present = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    present << kCamera << QStringLiteral("IsCameraPresent");
    const auto isPresent = ask(bus, present, timeoutMs);
    // Properties.Get wraps its value in a variant, so the bool has to be unwrapped before it is
    // read.
    if (!isPresent || isPresent->arguments().isEmpty() ||
        !isPresent->arguments().at(0).value<QDBusVariant>().variant().toBool())
        return -1;

    // The request object's path is known before the call, so that no answer is missed.
    const QString token = QStringLiteral("vorlind%1").arg(QRandomGenerator::global()->generate());
    // The portal builds the request path from the caller's bus name without its colon and with
    // dots as underscores: ":1.42" and token "vorlind7" give ".../request/1_42/vorlind7".
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString requestPath =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    ResponseWait response(bus, requestPath);
    QDBusMessage access =
        QDBusMessage::createMethodCall(kService, kPath, kCamera, QStringLiteral("AccessCamera"));
    access << QVariantMap{{QStringLiteral("handle_token"), token}};
    const auto handle = ask(bus, access, timeoutMs);
    if (!handle || handle->arguments().isEmpty()) return -1;
    const QString returned = handle->arguments().at(0).value<QDBusObjectPath>().path();
    std::optional<uint> code;
    if (returned == requestPath) {
        code = response.wait(timeoutMs);
    } else {  // an older portal names the request itself
        ResponseWait other(bus, returned);
        // The subscription to the returned path came after the call, so the first one is tried
        // too; a wait of 0 only handles events that are already there.
        code = response.wait(0);
        if (!code) code = other.wait(timeoutMs);
    }
    // No answer in time counts as a refusal, like a nonzero code.
    if (!code || *code != 0) return -1;

    QDBusMessage open =
        QDBusMessage::createMethodCall(kService, kPath, kCamera, QStringLiteral("OpenPipeWireRemote"));
    open << QVariantMap{};
    const auto remote = ask(bus, open, timeoutMs);
    if (!remote || remote->arguments().isEmpty()) return -1;
    const auto fd = remote->arguments().at(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) return -1;
    // The message's descriptor closes with it; PipeWire takes over a copy of its own.
    return ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

camera::CameraSourcesOptions cameraSourcesOptions() {
    camera::CameraSourcesOptions options;
    if (insideSandbox()) {
        options.useV4l2 = false;
        // Only the function is stored here; the portal is not asked until the camera list calls
        // it.
        options.remote = [] { return openCameraRemote(); };
    }
    return options;
}

}  // namespace vorlind::app

#include "camera_portal.moc"
