// The program's data folder and its first-start layout.
//
// DataFolder is $XDG_DATA_HOME (default ~/.local/share) followed by "/BRK/Vorlind". Kept apart from
// the main form so that a shared folders module can replace it without touching the form.
#pragma once

#include <filesystem>

namespace vorlind::app {

// The data folder, without a trailing slash. Empty when no home folder can be found.
std::filesystem::path dataFolder();

// The settings file inside a data folder: <DataFolder>/Settings/VRL.ini.
std::filesystem::path settingsFilePath(const std::filesystem::path& dataFolder);

// First start: when the data folder does not exist yet, creates it with its Settings, Data and
// Resources folders and returns true. An existing data folder is left exactly as it is (a removed
// Settings folder stays missing). Failures are not reported; the program runs on with defaults.
bool layDownDataFolder(const std::filesystem::path& dataFolder);

}  // namespace vorlind::app
