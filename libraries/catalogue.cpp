// The library list and library loading.
#include "libraries/catalogue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "mosaic/tile_set.h"

namespace vorlind {

std::vector<std::string> listPackageNames(const std::string& dataFolder) {
    std::vector<std::string> names;
    const std::string folder = packageFolder(dataFolder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (entry.size() <= 4 || entry.compare(entry.size() - 4, 4, ".lib") != 0) continue;
        struct stat st {};
        if (::stat((folder + "/" + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(entry.substr(0, entry.size() - 4));
    }
    return names;
}

std::string fieldText(int value) {
    return std::to_string(value) + " ";
}

Picture loadLogo(const std::string& logoFile, const std::string& resourceFolder) {
    for (const std::string& path : {logoFile, resourceFolder + "/logo.jpg"}) {
        if (path.empty()) continue;
        try {
            return readPictureFile(path);
        } catch (const PictureError&) {
        }
    }
    return Picture();
}

LibraryCatalogue::LibraryCatalogue(std::string dataFolder, std::string resourceFolder, std::string password)
    : dataFolder_(std::move(dataFolder)),
      resourceFolder_(std::move(resourceFolder)),
      password_(std::move(password)),
      names_(kBuiltInNames.begin(), kBuiltInNames.end()) {}

void LibraryCatalogue::listLibraries() {
    for (auto& name : listPackageNames(dataFolder_)) names_.push_back(std::move(name));
}

std::string LibraryCatalogue::packagePathAt(int position) const {
    return packagePath(dataFolder_, names_.at(static_cast<std::size_t>(position)));
}

std::string LibraryCatalogue::builtInSheetPath(int position) const {
    return resourceFolder_ + "/libraries/" + kBuiltInSheetFiles.at(static_cast<std::size_t>(position));
}

LoadResult LibraryCatalogue::loadBuiltIn(int position, MosaicState& s) const {
    Picture sheet;
    try {
        sheet = readPictureFile(builtInSheetPath(position));
    } catch (const PictureError& e) {
        throw LibraryError(std::string("Error: cannot load the library \"") + kBuiltInNames[position] +
                           "\": " + e.what());
    }
    const int count = kBuiltInTileCounts[position];
    installTileSheet(s, std::move(sheet), kBuiltInTileSize, count, sheetSizeFor(count));
    return LoadResult{position, false, false, fieldText(s.tileCount), fieldText(s.tileWidth)};
}

LoadResult LibraryCatalogue::loadPackageFile(const std::string& path, MosaicState& s) const {
    PackageContents pkg;
    try {
        pkg = readPackage(path, password_);
    } catch (const PackageError& e) {
        throw LibraryError(e.what());
    }
    if (!pkg.usable()) {
        LoadResult r = loadBuiltIn(0, s);
        r.fellBack = true;
        return r;
    }
    const PackageDescription& d = pkg.description;
    installTileSheet(s, std::move(pkg.sheet), d.width, d.count, d.size);
    return LoadResult{-1, false, false, fieldText(d.count), fieldText(d.width)};
}

LoadResult LibraryCatalogue::loadLibraryPackage(int position, MosaicState& s) const {
    if (position < kBuiltInLibraries || position >= static_cast<int>(names_.size()))
        throw LibraryError("Error: no library package at position " + std::to_string(position));
    LoadResult r = loadPackageFile(packagePathAt(position), s);
    if (!r.fellBack) r.position = position;
    return r;
}

LoadResult LibraryCatalogue::loadLib(int position, MosaicState& s, const TileAdjustments& adjustments) const {
    if (position < 0 || position >= static_cast<int>(names_.size()))
        throw LibraryError("Error: no library at position " + std::to_string(position));
    if (isBuiltIn(position)) return loadBuiltIn(position, s);
    LoadResult r = loadLibraryPackage(position, s);
    r.showChangeMark = showsChangeMark(position, adjustments);
    return r;
}

}  // namespace vorlind
