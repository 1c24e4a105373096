// Shared command-line helpers: positional arguments with "--name value" options and flags, number
// parsing, the data folder and library lookup.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mosaic/mosaic_state.h"

namespace vorlind::cli {

// A command's arguments: the positional ones, "--name value" options and "--name" flags, as the option
// table says the command takes them. Any other word beginning with "--" is a usage error.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;

    Args(const std::vector<std::string>& args, std::string command);
    // The last value given for an option, checked against the option's choices or range (a usage
    // error otherwise).
    std::optional<std::string> option(const std::string& name) const;
    // The option's whole number, checked against its range, or `fallback` when absent.
    long long number(const std::string& name, long long fallback) const;
    bool flag(const std::string& name) const;

  private:
    std::string command_;
};

// A whole decimal number; a usage error naming `what` otherwise.
long long parseNumber(const std::string& text, const std::string& what);

// The data folder: --data-folder, else DataFolder. Only read: it need not exist, nor be writable.
std::string dataFolderOf(const Args& a);
// The same for a command that writes there: DataFolder is laid down on first use as the program does,
// a --data-folder is created with its parents (as mkdir -p); then the leftovers of interrupted writes
// are swept away.
std::string writableDataFolderOf(const Args& a);

// Loads LIBRARY (a built-in name, a package name or a path to a package). Returns true for a package.
// A library that cannot be loaded throws LibraryError or PackageError.
bool loadNamed(const std::string& library, const std::string& dataFolder, MosaicState& s);

}  // namespace vorlind::cli
