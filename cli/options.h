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

// Positional arguments, "--name value" options and "--name" flags. Anything else beginning with
// "--" is a usage error.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;

    Args(const std::vector<std::string>& args, const std::vector<std::string>& known,
         const std::vector<std::string>& knownFlags = {});
    // The last value given for an option.
    std::optional<std::string> option(const std::string& name) const;
    bool flag(const std::string& name) const;
};

// A whole decimal number; a usage error naming `what` otherwise.
long long parseNumber(const std::string& text, const std::string& what);
// An option's number within lo..hi ("--name must lie between lo and hi"), or `fallback` when absent.
int numberOption(const Args& a, const std::string& name, int lo, int hi, int fallback);
// An option for what a key of the settings file holds: within the range of the window's control, the
// key's default when absent.
int settingOption(const Args& a, const std::string& name, const char* key);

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
