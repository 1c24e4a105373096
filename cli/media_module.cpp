// The module's side: its commands register here, and the program calls the entry by name.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/media_commands.h"
#include "cli/run_command.h"

namespace vorlind::cli {
namespace {
std::vector<Command>& registry() {
    static std::vector<Command> r;
    return r;
}
}  // namespace

bool registerCommand(const Command& c) {
    registry().push_back(c);
    return true;
}

}  // namespace vorlind::cli

extern "C" __attribute__((visibility("default"))) int vorlind_cli_media_run(
    const char* name, const std::vector<std::string>& args) {
    for (const auto& c : vorlind::cli::registry())
        if (std::strcmp(c.name, name) == 0) return vorlind::cli::runCommand(c, args);
    std::fprintf(stderr, "error: unknown command '%s'\n", name);
    return 2;
}
