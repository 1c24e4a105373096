// The window program from its command line to the end of its message loop: the program's entry, and
// a test build that drives the running window, call it.
#pragma once

#include <functional>

namespace vorlind::app {

class TForm1;

// Runs the program with its command line: --help and --version print and end; otherwise the window
// opens and the message loop runs. `shown`, when given, is called once the window is shown. The
// program's exit code.
int runProgram(int argc, char** argv, const std::function<void(TForm1&)>& shown = {});

}  // namespace vorlind::app
