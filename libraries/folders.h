// The program's folders and the first-start rule.
//
//  DataFolder       $XDG_DATA_HOME (else ~/.local/share) + "/BRK/Vorlind": Data/ (library packages),
//                   Settings/ (VRL.ini), Resources/ (Logo.jpg, Movie.wmv)
//  RecordingFolder  the user's pictures folder (see userFolder)
//  TempFolder       $TEMP, else $TMPDIR, else /tmp
//  program folder   the folder of the running executable
//  PictureFolder    the folder last chosen for a library build (held by the program, empty at start)
//  cache folder     $XDG_CACHE_HOME (else ~/.cache): the program's caches, under vorlind/
//
// No folder value ends with a separator (the root folder stays "/").
#pragma once

#include <string>

namespace vorlind {

std::string defaultDataFolder();
std::string defaultRecordingFolder();
// The desktop's user folder XDG_<key>_DIR ("PICTURES", "VIDEOS"): the folder that user-dirs.dirs names
// (the home folder when that one does not exist or the value is empty), else ~/<standardName> when it
// exists, else the home folder. A relative value, or a relative XDG_CONFIG_HOME, is ignored.
std::string userFolder(const std::string& key, const std::string& standardName);
std::string defaultTempFolder();
std::string homeFolder();
std::string programFolder();
// The user's cache folder: $XDG_CACHE_HOME when it is set and absolute (a relative one is invalid and
// ignored), else homeFolder() + "/.cache"; empty when that is no absolute folder either (HOME set to a
// relative path), since a cache must not land wherever the program happens to run.
std::string userCacheFolder();

// Where the program's resources lie (logo.jpg, movie.wmv, libraries/*.jpg, help/): see
// findResourceFolder, from the folder of the running executable.
std::string resourceFolder();

// The name of the marker file that a build folder holds: one line, the resources folder of the tree
// it was configured from.
inline constexpr const char* kBuildTreeMarker = "vorlind-build-tree";

// <programFolder>/../share/vorlind when that folder exists (an installed program); else, when
// programFolder or a folder above it holds the build-tree marker and the folder named there exists,
// that folder (a program run from its build folder); else <programFolder>/../share/vorlind.
std::string findResourceFolder(const std::string& programFolder);

// First start: when `dataFolder` does not exist, lays it down with Settings/, Data/ and Resources/
// holding Logo.jpg and Movie.wmv copied from `resourcesFrom`/logo.jpg and /movie.wmv (each skipped
// when absent there). The folder is assembled under a temporary name beside it and renamed into place,
// so a failed start leaves nothing half-made. Returns true when it created the folder; an existing
// folder gets back a missing Data/ or Resources/ (laid down the same way), never overwriting what is
// there, and a missing Settings/ stays missing. Throws FileError when the folder cannot be created.
bool layDownDataFolder(const std::string& dataFolder, const std::string& resourcesFrom = resourceFolder());

// Removes what interrupted writes left in a data folder: the temporary files of packages in Data/ and
// of the settings file in Settings/ (see removeStaleTemporaryFiles), and the staging folders of a first
// start killed before it finished (only while the folder they stand for exists). Returns how many were
// removed.
int removeStaleWorkingFiles(const std::string& dataFolder);

// A private folder (mode 0700) with a unique name inside `parent`, for working files of one operation;
// removed with everything in it when this object goes away.
class PrivateTempFolder {
  public:
    explicit PrivateTempFolder(const std::string& parent = defaultTempFolder());
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace vorlind
