/*
 * Asks for an idle hold by up to three ways in turn, moving on when a service is not running or
 * answers with an error. wanted_ is what the caller last asked for, way_ is what is in force, and
 * pending_ marks a request still unanswered. While one is pending, setHeld() only records the wish
 * and the reply handler settles it. release() undoes whichever way is in force, so each way must
 * store its cookie or handle before release() can run.
 */
#include "app/idle_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <utility>

namespace vorlind::app {

// In a file of its own: the X11 headers define names (None, Status) that clash with ours.
bool suspendX11ScreenSaver(bool suspend);

namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInhibit = "org.freedesktop.portal.Inhibit";
// Typed quint32 because QtDBus derives the message signature from the C++ type; a plain int would
// be sent as a signed argument and not match the portal's method.
constexpr quint32 kPortalInhibitIdle = 8;

// Asks the bus whether the name has an owner now; a service that could be started on demand but is
// not running counts as absent. Without a session bus both lookups fail, which leads on to X11.
bool serviceRuns(const QDBusConnection& bus, const char* name) {
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(QString::fromLatin1(name));
    return reply.isValid() && reply.value();
}

}  // namespace

IdleInhibitor::IdleInhibitor(QString reason, QObject* parent) : QObject(parent), reason_(std::move(reason)) {}

// If a way is in force, release() still emits wayChanged from here, so a connected receiver must
// cope with a call during destruction.
IdleInhibitor::~IdleInhibitor() {
    wanted_ = false;
    release();
}

// On, then off before the answer: the second call only clears wanted_, and the reply handler takes
// the hold and lets it go at once. On, off, on sends a single request. After every way has failed
// wanted_ stays true, so a new attempt needs an off first.
void IdleInhibitor::setHeld(bool held) {
    if (held == wanted_) return;
    wanted_ = held;
    if (pending_) return;  // the answer decides
    if (held) {
        hold();
    } else {
        release();
    }
}

void IdleInhibitor::setWay(Way way) {
    if (way == way_) return;
    way_ = way;
    emit wayChanged(way);
}

void IdleInhibitor::hold() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!serviceRuns(bus, kScreenSaverService)) {
        holdThroughPortal();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
        QString::fromLatin1(kScreenSaverService), QStringLiteral("Inhibit"));
    call << QStringLiteral("Vorlind") << reason_;
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            // A refused request left nothing to undo, so if the hold is no longer wanted the chain
            // just ends here.
            if (wanted_) holdThroughPortal();
            return;
        }
        // The cookie and the way are set before the check, since release() reads both. A listener
        // of wayChanged may itself call setHeld(false); the release() after it then finds
        // Way::None and does nothing.
        cookie_ = reply.value();
        setWay(Way::ScreenSaverService);
        if (!wanted_) release();
    });
}

void IdleInhibitor::holdThroughPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!serviceRuns(bus, kPortalService)) {
        holdThroughX11();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kPortalInhibit), QStringLiteral("Inhibit"));
    QVariantMap options;
    options.insert(QStringLiteral("reason"), reason_);
    call << QString() << kPortalInhibitIdle << options;
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            if (wanted_) holdThroughX11();
            return;
        }
        // The path names the request object that release() closes, so it is kept for as long as
        // the hold.
        portalHandle_ = reply.value().path();
        setWay(Way::Portal);
        if (!wanted_) release();
    });
}

// The last way, and a synchronous one: pending_ stays false and the result is known at once. A
// failure leaves Way::None.
void IdleInhibitor::holdThroughX11() {
    setWay(suspendX11ScreenSaver(true) ? Way::X11 : Way::None);
}

// Sends without waiting for an answer and forgets the hold immediately, so a new hold() can follow
// straight away; the bus keeps the order of messages from one connection to the same service.
void IdleInhibitor::release() {
    switch (way_) {
        case Way::None:
            break;
        case Way::ScreenSaverService: {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
                QString::fromLatin1(kScreenSaverService), QStringLiteral("UnInhibit"));
            call << cookie_;
            QDBusConnection::sessionBus().send(call);
            cookie_ = 0;
            break;
        }
        case Way::Portal: {
            // The portal's inhibition lives as long as its request object: closing that ends it.
            const QDBusMessage call = QDBusMessage::createMethodCall(
                QString::fromLatin1(kPortalService), portalHandle_,
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
            QDBusConnection::sessionBus().send(call);
            portalHandle_.clear();
            break;
        }
        case Way::X11:
            suspendX11ScreenSaver(false);
            break;
    }
    setWay(Way::None);
}

}  // namespace vorlind::app
