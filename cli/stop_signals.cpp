// StopSignals: a flag set by the first signal; the handler then gives both signals back their default
// action, so the second one ends the process.
#include "cli/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace vorlind::cli {

namespace {

volatile std::sig_atomic_t received = 0;
struct sigaction previousInt {
}, previousTerm{};

void restoreDefaults() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
}

extern "C" void onStopSignal(int sig) {
    received = sig;
    restoreDefaults();  // async-signal-safe: sigaction only
}

}  // namespace

StopSignals::StopSignals() {
    received = 0;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previousInt);
    sigaction(SIGTERM, &sa, &previousTerm);
    // A signal the caller ignores (a background job of a script ignores SIGINT) stays ignored.
    if (previousInt.sa_handler == SIG_IGN) sigaction(SIGINT, &previousInt, nullptr);
    if (previousTerm.sa_handler == SIG_IGN) sigaction(SIGTERM, &previousTerm, nullptr);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

int StopSignals::stopRequested() {
    return received;
}

}  // namespace vorlind::cli
