// Subcommands of vorlind-cli register themselves here, one source file each.
#pragma once

#include <stdexcept>
#include <string>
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
const std::vector<Command>& commands();

}  // namespace vorlind::cli

#define VORLIND_CLI_COMMAND(ident, ...)    \
    static const bool ident##_registered = \
        ::vorlind::cli::registerCommand(::vorlind::cli::Command{__VA_ARGS__})
