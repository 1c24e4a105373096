// The program's data folder and its first-start layout.
#include "app/data_folder.h"

#include <stdexcept>

#include "libraries/folders.h"

namespace vorlind::app {

std::filesystem::path dataFolder() {
    return std::filesystem::path(defaultDataFolder());
}

std::filesystem::path settingsFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / "Settings" / "VRL.ini";
}

bool layDownDataFolder(const std::filesystem::path& dataFolder) {
    if (dataFolder.empty()) return false;
    try {
        return vorlind::layDownDataFolder(dataFolder.string());
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace vorlind::app
