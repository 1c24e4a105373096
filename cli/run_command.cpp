/*
 * Runs one command and turns what it throws into a message on standard error and an exit status; a
 * normal return passes the command's own status through.
 */
#include "cli/run_command.h"

#include <cstdio>
#include <exception>
#include <new>

#include "cli/option_table.h"
#include "cli/options.h"

namespace vorlind::cli {

int runCommand(const Command& c, const std::vector<std::string>& args) {
    try {
        return c.run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "error: %s\nusage: vorlind-cli %s %s\n", e.what(), c.name,
                     usageLine(c.name, c.arguments).c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base class, to give this message.
        std::fprintf(stderr, "error: not enough memory for this input\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace vorlind::cli
