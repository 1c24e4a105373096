// The texts of "vorlind-cli COMMAND --help": what a command does and each of its options with its
// range and default. One table for every command, so that the texts read alike.
#pragma once

#include <string>

namespace vorlind::cli {

// The description of a command after its usage line; empty for a command without one.
std::string commandHelp(const std::string& name);

}  // namespace vorlind::cli
