// LibraryPassword from the settings file.
#include "libraries/library_settings.h"

#include "libraries/file_io.h"
#include "libraries/ini_text.h"

namespace vorlind {

// Each call builds the path, reads the file into memory and searches that text, keeping nothing
// between calls.
std::string settingsFilePath(const std::string& dataFolder) {
    return dataFolder + "/Settings/VRL.ini";
}

std::string libraryPassword(const std::string& dataFolder) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readFileBytes(settingsFilePath(dataFolder), 1 << 20);
    } catch (const FileError&) {
        // Only FileError leads to the default here; other exceptions reach the caller.
        return kLibraryPasswordDefault;
    }
    // The view borrows the storage of bytes, which must stay unchanged during the search.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto value = iniValue(text, "Settings", "LibraryPassword");
    return value && !value->empty() ? *value : std::string(kLibraryPasswordDefault);
}

}  // namespace vorlind
