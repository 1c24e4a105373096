// Holds off the screen saver and the desktop's idle blanking while a show runs, the standard ways:
// the org.freedesktop.ScreenSaver service, else the desktop portal's Inhibit, else (on X11) the
// screen-saver extension's suspend, which also stops the DPMS timers.
//
// Every hold is let go when the show stops and when this object goes. When the process ends any other
// way, the session's services drop the inhibitions of a client that left the bus, and the X server
// ends a suspension when its client disconnects: nothing stays held behind a dead program.
//
// Window thread only. The D-Bus calls are asynchronous: a service that answers late never stalls the
// window, and a hold let go before its answer came is released as soon as it comes.
#pragma once

#include <QObject>
#include <QString>

namespace vorlind::app {

class IdleInhibitor : public QObject {
    Q_OBJECT
  public:
    enum class Way { None, ScreenSaverService, Portal, X11 };

    explicit IdleInhibitor(QString reason, QObject* parent = nullptr);
    ~IdleInhibitor() override;
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Holds or lets go; calling it again with the same value does nothing.
    void setHeld(bool held);
    bool wanted() const { return wanted_; }
    // How the hold is in force now (None while a service has not answered yet, or nothing could hold).
    Way way() const { return way_; }

  signals:
    // The way in force changed.
    void wayChanged(IdleInhibitor::Way way);

  private:
    void hold();
    void release();
    void holdThroughPortal();
    void holdThroughX11();
    void setWay(Way way);

    QString reason_;
    bool wanted_ = false;
    Way way_ = Way::None;
    // A call is out and has not been answered.
    bool pending_ = false;
    quint32 cookie_ = 0;    // the ScreenSaver service's
    QString portalHandle_;  // the portal's request object
};

}  // namespace vorlind::app
