// The media module's side: its commands register in the module's own registry, and the program calls
// the entry by name.
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/command.h"
#include "cli/media_commands.h"

extern "C" __attribute__((visibility("default"))) int vorlind_cli_media_run(const char* name, int argc,
                                                                            const char* const* argv) {
    const auto* c = vorlind::cli::findCommand(name);
    if (!c) {
        std::fprintf(stderr, "error: unknown command '%s'\n", name);
        return 2;
    }
    return vorlind::cli::runCommand(*c, std::vector<std::string>(argv, argv + argc));
}

// The entry keeps the type the program calls it through.
static_assert(std::is_same_v<decltype(&vorlind_cli_media_run), vorlind::cli::MediaEntry>);
