// The subcommands of vorlind-cli. Each source file registers its own in the registry of the binary it
// is built into: the program, or the media module that holds the video and camera commands.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlind::cli {

// Thrown for bad usage (exit status 2); any other std::exception is bad input (exit status 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    const char* arguments;  // the arguments before the options, one line (usageLine adds the options)
    int (*run)(const std::vector<std::string>& args);
};

bool registerCommand(const Command& c);
// The registered commands, sorted by name.
const std::vector<Command>& commands();
// The registered command `name`; nullptr when there is none.
const Command* findCommand(std::string_view name);

// Runs `c` with the program's error reporting: a usage error is "error: ..." and the usage line with
// status 2, any other failure "error: ..." with status 1.
int runCommand(const Command& c, const std::vector<std::string>& args);

}  // namespace vorlind::cli

#define VORLIND_CLI_COMMAND(ident, ...)    \
    static const bool ident##_registered = \
        ::vorlind::cli::registerCommand(::vorlind::cli::Command{__VA_ARGS__})
