// The program's data folder and its first-start layout.
#include "app/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vorlind::app {

namespace {
std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::filesystem::path(value);
}
}  // namespace

std::filesystem::path dataFolder() {
    std::filesystem::path base = environmentPath("XDG_DATA_HOME");
    if (base.empty() || base.is_relative()) {
        std::filesystem::path home = environmentPath("HOME");
        if (home.empty()) {
            // No HOME in the environment: the account's home folder.
            if (const passwd* account = ::getpwuid(::getuid());
                account != nullptr && account->pw_dir != nullptr) {
                home = account->pw_dir;
            }
        }
        if (home.empty() || home.is_relative()) return {};
        base = home / ".local" / "share";
    }
    return base / "BRK" / "Vorlind";
}

std::filesystem::path settingsFilePath(const std::filesystem::path& dataFolder) {
    return dataFolder / "Settings" / "VRL.ini";
}

bool layDownDataFolder(const std::filesystem::path& dataFolder) {
    std::error_code ec;
    if (dataFolder.empty() || std::filesystem::exists(dataFolder, ec) || ec) return false;
    for (const char* sub : {"Settings", "Data", "Resources"}) {
        std::filesystem::create_directories(dataFolder / sub, ec);
    }
    // The built-in logo and the demo movie are copied into Resources by the resources module.
    return true;
}

}  // namespace vorlind::app
