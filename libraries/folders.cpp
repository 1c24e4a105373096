// The program's folders, found from the XDG environment, and the first-start laying down of DataFolder.
#include "libraries/folders.h"

#include "libraries/file_io.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace vorlind {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSeparators(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An XDG base folder: $<variable> when it is set and absolute (a relative one is invalid and ignored),
// else <home>/<underHome>; without trailing separators.
std::string xdgBaseFolder(const char* variable, const std::string& home, const char* underHome) {
    const std::string base = env(variable);
    if (!base.empty() && base[0] == '/') return withoutTrailingSeparators(base);
    return home + "/" + underHome;
}

// XDG_<key>_DIR from user-dirs.dirs, read as the shell reads it: a quoted "$HOME/..." or absolute path,
// the last line of the key wins. Nothing when the key is missing or its value is relative; the home
// folder when the value is empty.
std::optional<std::string> xdgUserDirsEntry(const std::string& key, const std::string& home) {
    std::ifstream in(xdgBaseFolder("XDG_CONFIG_HOME", home, ".config") + "/user-dirs.dirs");
    const std::string prefix = "XDG_" + key + "_DIR=";
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value.replace(0, 5, home);
        if (value.empty()) {
            found = home;
        } else if (value[0] == '/') {
            found = withoutTrailingSeparators(value);
        } else {
            found.reset();
        }
    }
    return found;
}

}  // namespace

std::string homeFolder() {
    std::string home = env("HOME");
    if (home.empty()) {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
            home = result->pw_dir;
    }
    return home.empty() ? "/" : withoutTrailingSeparators(home);
}

std::string defaultDataFolder() {
    const std::string base = xdgBaseFolder("XDG_DATA_HOME", homeFolder(), ".local/share");
    return (base == "/" ? "" : base) + "/BRK/Vorlind";
}

std::string userFolder(const std::string& key, const std::string& standardName) {
    std::string home = homeFolder();
    // A folder that user-dirs.dirs names but that does not exist is no place to start a file dialog.
    if (const auto named = xdgUserDirsEntry(key, home)) return isFolder(*named) ? *named : home;
    if (isFolder(home + "/" + standardName)) return home + "/" + standardName;
    return home;
}

std::string defaultRecordingFolder() {
    return userFolder("PICTURES", "Pictures");
}

std::string defaultTempFolder() {
    for (const char* name : {"TEMP", "TMPDIR"})
        if (std::string v = env(name); !v.empty()) return withoutTrailingSeparators(v);
    return "/tmp";
}

std::string userCacheFolder() {
    const std::string folder = xdgBaseFolder("XDG_CACHE_HOME", homeFolder(), ".cache");
    return folder[0] == '/' ? folder : std::string();
}

std::string programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return withoutTrailingSeparators(exe.parent_path().string());
}

std::string resourceFolder() {
    return findResourceFolder(programFolder());
}

std::string findResourceFolder(const std::string& programFolder) {
    std::string installed = programFolder + "/../share/vorlind";
    if (isFolder(installed)) return installed;
    // A build folder holds a marker naming the resources of the tree it was configured from; the
    // programs and tests lie in its subfolders.
    for (fs::path dir = fs::path(programFolder); !dir.empty(); dir = dir.parent_path()) {
        std::ifstream marker(dir / kBuildTreeMarker);
        std::string line;
        if (marker && std::getline(marker, line) && isFolder(line)) return line;
        if (dir == dir.root_path() || dir == dir.parent_path()) break;
    }
    return installed;
}

namespace {

// Copies the default logo and movie into `resources` (each skipped when absent in `resourcesFrom`).
void copyResources(const fs::path& resources, const std::string& resourcesFrom) {
    std::error_code ec;
    const std::pair<const char*, const char*> copies[] = {{"logo.jpg", "Logo.jpg"},
                                                          {"movie.wmv", "Movie.wmv"}};
    for (const auto& [from, to] : copies) {
        const fs::path source = fs::path(resourcesFrom) / from;
        if (fs::is_regular_file(source, ec)) fs::copy_file(source, resources / to);
    }
}

// A folder made under a temporary name beside `target`, filled by `fill` and renamed into place, so
// that a failure leaves nothing half-made. False when `target` appeared meanwhile (that one stands).
bool stageFolder(const fs::path& target, const std::function<void(const fs::path&)>& fill) {
    std::string pattern = target.string() + ".new-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw FileError("cannot create " + target.string() + ": " + std::strerror(errno));
    const fs::path staging(pattern);
    std::error_code ec;
    try {
        fs::permissions(staging, static_cast<fs::perms>(0777 & ~currentUmask()));
        fill(staging);
        fs::rename(staging, target);
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(staging, ec);
        if (fs::is_directory(target, ec)) return false;
        throw FileError("cannot create " + target.string() + ": " + e.code().message());
    }
    return true;
}

// An existing data folder gets back a missing Data or Resources folder (a settings file written by
// hand before the first start made the data folder); what is there stays untouched, and a missing
// Settings folder stays missing. Failures are left for the users of the folders to meet.
void completeDataFolder(const fs::path& data, const std::string& resourcesFrom) {
    std::error_code ec;
    if (!fs::is_directory(data, ec)) return;
    if (!fs::exists(data / "Data", ec) && !fs::is_symlink(data / "Data", ec))
        fs::create_directory(data / "Data", ec);
    if (fs::exists(data / "Resources", ec) || fs::is_symlink(data / "Resources", ec)) return;
    try {
        stageFolder(data / "Resources",
                    [&](const fs::path& staging) { copyResources(staging, resourcesFrom); });
    } catch (const FileError&) {
        // The logo and movie are then reported missing where they are used.
    }
}

}  // namespace

bool layDownDataFolder(const std::string& dataFolder, const std::string& resourcesFrom) {
    std::error_code ec;
    const fs::path target(dataFolder);
    if (fs::exists(target, ec)) {
        completeDataFolder(target, resourcesFrom);
        return false;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw FileError("cannot create " + target.parent_path().string() + ": " + ec.message());
    return stageFolder(target, [&](const fs::path& staging) {
        for (const char* sub : {"Settings", "Data", "Resources"}) fs::create_directory(staging / sub);
        copyResources(staging / "Resources", resourcesFrom);
    });
}

namespace {

// "<name>.new-XXXXXX": the staging folder of a first start (see layDownDataFolder).
bool isStagingName(std::string_view entry, const std::string& name) {
    const std::string prefix = name + ".new-";
    return entry.starts_with(prefix) && isRandomNamePart(entry.substr(prefix.size()));
}

// Staging folders beside an existing data folder (or Resources folder) are what a first start left
// when it was killed. A first start that is still running cannot rename its staging folder over the existing
// one anyway, so removing it under that start only makes it give up a little earlier.
int removeStaleStagingFolders(const fs::path& dataFolder) {
    std::error_code ec;
    if (!fs::is_directory(dataFolder, ec)) return 0;
    const std::string name = dataFolder.filename().string();
    std::vector<fs::path> stale;
    try {
        for (const fs::directory_entry& e : fs::directory_iterator(dataFolder.parent_path(), ec))
            if (isStagingName(e.path().filename().string(), name) && !e.is_symlink(ec) && e.is_directory(ec))
                stale.push_back(e.path());
    } catch (const fs::filesystem_error&) {
        // The listing broke off: remove what it found.
    }
    int removed = 0;
    for (const fs::path& p : stale) {
        fs::remove_all(p, ec);
        if (!ec) ++removed;
    }
    return removed;
}

}  // namespace

int removeStaleWorkingFiles(const std::string& dataFolder) {
    const std::string folder = withoutTrailingSeparators(dataFolder);
    return removeStaleTemporaryFiles(folder + "/Data", ".lib") +
           removeStaleTemporaryFiles(folder + "/Settings", ".ini") + removeStaleStagingFolders(folder) +
           removeStaleStagingFolders(folder + "/Resources");
}

PrivateTempFolder::PrivateTempFolder(const std::string& parent) {
    std::string pattern = (parent.empty() ? std::string("/tmp") : parent) + "/vorlind-XXXXXX";
    if (!::mkdtemp(pattern.data()))  // mkdtemp creates the folder with mode 0700
        throw FileError("cannot create a working folder in " + parent + ": " + std::strerror(errno));
    path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace vorlind
