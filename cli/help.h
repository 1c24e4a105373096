// The texts of "vorlind-cli COMMAND --help": what a command does, then each of its options with its
// range and default from the option table.
#pragma once

#include <string>

namespace vorlind::cli {

// The description of a command after its usage line and the help of its options; empty for a command
// without either.
std::string commandHelp(const std::string& name);

}  // namespace vorlind::cli
