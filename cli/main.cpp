// vorlind-cli: the mosaic engine without a window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/option_table.h"

namespace {

// Chooses what to do from the first argument: requests for usage or the version are answered here,
// and a known command runs with the remaining arguments, its result becoming the exit status.
// Usage that was asked for goes to stdout with status 0; a missing or unknown command gets it on
// stderr with status 2.
void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: vorlind-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& c : vorlind::cli::commands())
        std::fprintf(to, "  %s %s\n", c.name, vorlind::cli::usageLine(c.name, c.arguments).c_str());
    std::fprintf(to, "\nvorlind-cli COMMAND --help describes a command and its options.\n");
}

bool asksForHelp(const std::vector<std::string>& args) {
    // The position does not matter: "codecs x --help" asks for help too.
    for (const auto& a : args)
        if (a == "--help") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("vorlind-cli %s\n", VORLIND_VERSION);
        return 0;
    }
    if (const auto* c = vorlind::cli::findCommand(name)) {
        // With no arguments after the command, both pointers are equal and the list is empty.
        std::vector<std::string> args(argv + 2, argv + argc);
        if (asksForHelp(args)) {
            std::printf("usage: vorlind-cli %s %s\n\n%s", c->name,
                        vorlind::cli::usageLine(c->name, c->arguments).c_str(),
                        vorlind::cli::commandHelp(c->name).c_str());
            return 0;
        }
        return vorlind::cli::runCommand(*c, args);
    }
    std::fprintf(stderr, "error: unknown command '%s'\n", name.c_str());
    printUsage(stderr);
    return 2;
}
