// The library list and the loading of one library into the mosaic state.
//
// Positions 0..3 are the built-in libraries ("CD covers", "Rainbow", "Food", "Paintings"), whose sheets
// are JPEG files in <resource folder>/libraries/; positions from 4 on are the packages of
// <DataFolder>/Data/*.lib in natural name order (name_order.h), then the libraries built during the run.
// Whether an entry is built-in is decided by its position alone.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mosaic/error.h"
#include "mosaic/mosaic_state.h"

namespace vorlind {

inline constexpr int kBuiltInLibraries = 4;
inline constexpr std::array<const char*, kBuiltInLibraries> kBuiltInNames = {"CD covers", "Rainbow", "Food",
                                                                             "Paintings"};
inline constexpr std::array<int, kBuiltInLibraries> kBuiltInTileCounts = {1297, 991, 1250, 979};
inline constexpr std::array<const char*, kBuiltInLibraries> kBuiltInSheetFiles = {
    "cd-covers.jpg", "rainbow.jpg", "food.jpg", "paintings.jpg"};
inline constexpr int kBuiltInTileSize = 24;

// The names of the packages in <dataFolder>/Data: every regular file whose name ends in ".lib" in any
// case (and is more than that), without those four characters, in natural name order, so that the list
// is the same on every machine. A missing folder gives none.
std::vector<std::string> listPackageNames(const std::string& dataFolder);
// The same packages by their file names ("Holiday.LIB").
std::vector<std::string> listPackageFiles(const std::string& dataFolder);
// The package of library `name`: <dataFolder>/Data/<name>.lib, or the listed package whose name ends in
// ".lib" in another case when that one does not exist.
std::string findPackage(const std::string& dataFolder, const std::string& name);

// The tile adjustments that a load does not apply (they wait for "Recreate library").
struct TileAdjustments {
    int aspectPosition = 0;  // 0..50: the crop to a narrower tile shape; 0: none
    bool rotate = false;     // every tile turned a quarter
};

// What a load did; the tiles themselves are in the state it loaded into.
struct LoadResult {
    int position = 0;       // the list position now selected (0 after a fall-back)
    bool fellBack = false;  // the package's description was invalid: "CD covers" was loaded instead
};

class LibraryCatalogue {
  public:
    LibraryCatalogue(std::string dataFolder, std::string resourceFolder, std::string password);

    // The four built-in names, then nothing else until listLibraries().
    const std::vector<std::string>& names() const { return names_; }
    // Appends the packages of the package folder (ListLibraries).
    void listLibraries();
    // Appends one name (a library built during the run).
    void append(const std::string& name) { names_.push_back(name); }

    static bool isBuiltIn(int position) { return position < kBuiltInLibraries; }
    // Whether choosing `position` shows the "!" label: a package while adjustments wait. It is shown
    // before the package is read, so also when reading it fails.
    static bool showsChangeMark(int position, const TileAdjustments& a) {
        return !isBuiltIn(position) && (a.aspectPosition > 0 || a.rotate);
    }
    const std::string& dataFolder() const { return dataFolder_; }
    const std::string& resourceFolder() const { return resourceFolder_; }
    const std::string& password() const { return password_; }
    std::string packagePathAt(int position) const;
    std::string builtInSheetPath(int position) const;

    // LoadLib: loads the library at `position` into `s` and builds its colour index. A package whose
    // description is invalid falls back to position 0. On LibraryError (package cannot be opened or read,
    // built-in sheet missing) `s` is left exactly as it was.
    LoadResult loadLib(int position, MosaicState& s) const;

    // LoadLibraryPackage on its own (no "!" rule): loads the package at `position` (>= 4).
    LoadResult loadLibraryPackage(int position, MosaicState& s) const;

    // Loads a package given by its path (the same rules, with "CD covers" as the fall-back). Packages
    // are read through the user's package cache (package_cache.h).
    LoadResult loadPackageFile(const std::string& path, MosaicState& s) const;

    // loadLib (without the "!" rule) as work for another thread: the list is read now, and the work
    // reads only its file and the catalogue's fixed folders and password, so names may be appended
    // meanwhile. The catalogue must outlive the work. Errors are loadLib's, thrown by the work.
    std::function<LoadResult(MosaicState&)> loadWork(int position) const;

  private:
    LoadResult loadBuiltIn(int position, MosaicState& s) const;

    std::string dataFolder_;
    std::string resourceFolder_;
    std::string password_;
    std::vector<std::string> names_;
    std::vector<std::string> files_;  // the package file of each listed position ("" for the others)
};

// The logo for a built-in load: `logoFile` when it exists and decodes, else <resourceFolder>/logo.jpg;
// an empty picture when neither can be read.
Picture loadLogo(const std::string& logoFile, const std::string& resourceFolder);

}  // namespace vorlind
