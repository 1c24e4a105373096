/*
 * Collects the subcommands in one list, finds them by name and turns their exceptions into
 * messages and exit statuses. Static initialisers fill the list through registerCommand. Once a
 * command is found, runCommand calls it and passes on its own status if nothing is thrown.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "cli/option_table.h"

namespace vorlind::cli {

namespace {
std::vector<Command>& registry() {
    // Built on first use, so registrations work whichever source file is initialised first.
    static std::vector<Command> r;
    return r;
}
}  // namespace

bool registerCommand(const Command& c) {
    registry().push_back(c);
    return true;
}

const std::vector<Command>& commands() {
    auto& r = registry();
    std::sort(r.begin(), r.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return r;
}

const Command* findCommand(std::string_view name) {
    for (const auto& c : registry())
        if (name == c.name) return &c;
    return nullptr;
}

int runCommand(const Command& c, const std::vector<std::string>& args) {
    try {
        return c.run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "error: %s\nusage: vorlind-cli %s %s\n", e.what(), c.name,
                     usageLine(c.name, c.arguments).c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would otherwise catch it too.
        std::fprintf(stderr, "error: not enough memory for this input\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace vorlind::cli
