// The self-pipe of the shutdown signals.
#include "app/shutdown_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vorlind::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Shared by the whole process, since a signal handler has no object to reach them through. A value
// of -1 marks the pipe as not yet made; once made it stays open, so a later ShutdownSignals object
// takes up the same pipe.
int pipeFds[2] = {-1, -1};

// Async-signal-safe: one write, errno kept for the interrupted code.
void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The write end does not block: with a full pipe the write fails at once and the byte is
    // dropped, where a blocking write would hang the interrupted thread.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the pipe for the shutdown signals");
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    // Installed last, so onSignal cannot run before the pipe has a valid write end.
    setAction(onSignal);
}

ShutdownSignals::~ShutdownSignals() {
    setAction(SIG_DFL);
}

void ShutdownSignals::readPipe() {
    unsigned char bytes[16];
    ssize_t n = 0;
    // Empties the pipe and ends when read returns -1 on an empty one. This relies on O_NONBLOCK; a
    // blocking read would stop the window thread here.
    while ((n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        setAction(SIG_DFL);
        for (ssize_t i = 0; i < n; ++i) emit received(bytes[i]);
    }
}

}  // namespace vorlind::app
