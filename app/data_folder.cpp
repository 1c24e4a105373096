// The program's data folder and its first-start layout.
#include "app/data_folder.h"

#include <stdexcept>

#include "libraries/folders.h"

namespace vorlind::app {

std::filesystem::path dataFolder() {
    return std::filesystem::path(defaultDataFolder());
}

bool layDownDataFolder(const std::filesystem::path& dataFolder) {
    if (dataFolder.empty()) return false;
    bool created = false;
    try {
        created = vorlind::layDownDataFolder(dataFolder.string());
    } catch (const std::runtime_error&) {
        return false;
    }
    // A run that ended in the middle of writing a package or the settings left its temporary file.
    if (!created) vorlind::removeStaleWorkingFiles(dataFolder.string());
    return created;
}

}  // namespace vorlind::app
