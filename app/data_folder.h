// The program's data folder and its first-start layout, as the window uses them (the folder rules
// themselves live with the libraries' folders).
#pragma once

#include <filesystem>

namespace vorlind::app {

// The data folder ($XDG_DATA_HOME, else ~/.local/share, then "/BRK/Vorlind"), without a trailing slash.
std::filesystem::path dataFolder();

// First start: when the data folder does not exist yet, lays it down with its Settings, Data and
// Resources folders (the logo and the demo movie copied from the program's resources) and returns
// true. An existing data folder gets back a missing Data or Resources folder (never overwriting what
// is there; a missing Settings folder stays missing), and the temporary files of interrupted writes
// (packages in Data, the settings file in Settings) are removed. A failure is not reported; the
// program runs on with defaults.
bool layDownDataFolder(const std::filesystem::path& dataFolder);

}  // namespace vorlind::app
