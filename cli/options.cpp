// Shared command-line helpers.
#include "cli/options.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "cli/command.h"
#include "cli/option_table.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/name_order.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"

namespace vorlind::cli {

Args::Args(const std::vector<std::string>& args, std::string command) : command_(std::move(command)) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "--" and words with a single dash are positional. "--tiles=40" is looked up as a
        // whole name and so is an unknown option.
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const CliOption* o = findOption(command_, a);
            if (o == nullptr) throw UsageError("unknown option " + a);
            if (o->value.empty()) {
                flags.push_back(a);
                continue;
            }
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            // The next word is taken as the value whatever it looks like, and i steps past it. Its
            // content is checked only when the command asks for it through option().
            options.emplace_back(a, args[++i]);
        } else {
            positional.push_back(a);
        }
    }
}

std::optional<std::string> Args::option(const std::string& name) const {
    const CliOption* o = findOption(command_, name);
    // Asking for a flag, or for an option the command does not take, is a mistake in the program
    // and not in the command line, hence logic_error instead of UsageError.
    if (o == nullptr || o->value.empty()) throw std::logic_error(command_ + " takes no option " + name);
    std::optional<std::string> v;
    // Runs to the end so that the last one wins: --tiles 20 --tiles 40 gives 40, and only 40 is
    // checked.
    for (const auto& [k, value] : options)
        if (k == name) v = value;
    if (v) checkOptionValue(*o, *v);
    return v;
}

long long Args::number(const std::string& name, long long fallback) const {
    const auto v = option(name);
    return v ? parseNumber(*v, name) : fallback;
}

bool Args::flag(const std::string& name) const {
    const CliOption* o = findOption(command_, name);
    if (o == nullptr || !o->value.empty()) throw std::logic_error(command_ + " takes no flag " + name);
    for (const auto& f : flags)
        if (f == name) return true;
    return false;
}

long long parseNumber(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // A number too large for long long ends up here too, through the catch. Empty text needs the
    // test for 0, since its size is also 0; "12x" uses 2 of 3 characters and is refused.
    if (used == 0 || used != text.size()) throw UsageError(what + " must be a number: " + text);
    return v;
}

std::string dataFolderOf(const Args& a) {
    if (auto d = a.option("--data-folder")) return *d;
    return defaultDataFolder();
}

std::string writableDataFolderOf(const Args& a) {
    const std::string d = dataFolderOf(a);
    if (a.option("--data-folder")) {
        std::error_code e;
        // A folder that exists already is not an error here.
        std::filesystem::create_directories(packageFolder(d), e);
        if (e) throw std::runtime_error("cannot create the folder " + packageFolder(d) + ": " + e.message());
    } else {
        layDownDataFolder(d);
    }
    removeStaleWorkingFiles(d);
    return d;
}

bool loadNamed(const std::string& library, const std::string& dataFolder, MosaicState& s) {
    LibraryCatalogue catalogue(dataFolder, resourceFolder(), libraryPassword(dataFolder));
    // Built-in names come first, so a package of the same name can be reached only by its path.
    for (int p = 0; p < kBuiltInLibraries; ++p)
        if (library == kBuiltInNames[p]) {
            catalogue.loadLib(p, s);
            return false;
        }
    const bool isPath =
        library.find('/') != std::string::npos || (library.size() > 4 && endsWithNoCase(library, ".lib"));
    if (!isPath) checkLibraryName(library);
    const LoadResult r = catalogue.loadPackageFile(isPath ? library : findPackage(dataFolder, library), s);
    if (r.fellBack) {
        std::fprintf(stderr, "warning: the description of %s is invalid; \"%s\" was loaded instead\n",
                     library.c_str(), kBuiltInNames[0]);
        // What was loaded is a built-in library, so the result is the same as for a built-in name.
        return false;
    }
    return true;
}

}  // namespace vorlind::cli
