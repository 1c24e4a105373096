// SIGTERM, SIGINT and SIGHUP (a system shutdown, a logout, Ctrl+C) as a Qt signal: the handler only
// writes the signal's number to a pipe, and the window thread hears of it through a socket notifier.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vorlind::app {

class ShutdownSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one object per process. Needs the application object.
    explicit ShutdownSignals(QObject* parent = nullptr);
    // Gives the three signals back their default action.
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  signals:
    // On the window thread, once per signal received. After the first, the three signals have their
    // default action again: a second Ctrl+C ends a program stuck in its end.
    void received(int signalNumber);

  private:
    void readPipe();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vorlind::app
