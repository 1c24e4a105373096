// Ctrl-C and SIGTERM during a long command: the first asks the command to stop cleanly (it checks
// stopRequested() between steps and finishes its output); a second ends the program at once.
#pragma once

namespace vorlind::cli {

// Installs the handlers for SIGINT and SIGTERM; the previous handlers come back when this goes.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal received (SIGINT or SIGTERM), 0 while none.
    static int stopRequested();
    // The exit status of a command that stopped for the signal: 128 + its number (130, 143).
    static int exitStatus() { return 128 + stopRequested(); }
};

}  // namespace vorlind::cli
