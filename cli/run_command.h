// Running one command with the program's error reporting: a usage error is "error: ..." and the usage
// line with status 2, any other failure "error: ..." with status 1.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vorlind::cli {

int runCommand(const Command& c, const std::vector<std::string>& args);

}  // namespace vorlind::cli
