// The library list and library loading.
#include "libraries/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "libraries/name_order.h"
#include "libraries/package.h"
#include "libraries/package_cache.h"
#include "libraries/picture_io.h"
#include "mosaic/tile_set.h"

namespace vorlind {

std::vector<std::string> listPackageFiles(const std::string& dataFolder) {
    std::vector<std::string> files;
    const std::string folder = packageFolder(dataFolder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return files;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string entry = e->d_name;
        // A name of just ".lib" is skipped, so at least one character is left wherever the last
        // four are cut off.
        if (entry.size() <= 4 || !endsWithNoCase(entry, ".lib")) continue;
        struct stat st {};
        // With flags 0 links are followed: a link to a regular file is listed, a dangling one is
        // skipped.
        if (::fstatat(::dirfd(dir.get()), entry.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back(entry);
    }
    // By the names shown; "A.LIB" and "A.lib" keep a fixed order through the tie on bytes.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const std::string_view x(a.data(), a.size() - 4), y(b.data(), b.size() - 4);
        return x == y ? a < b : naturalLess(x, y);
    });
    return files;
}

std::vector<std::string> listPackageNames(const std::string& dataFolder) {
    std::vector<std::string> names = listPackageFiles(dataFolder);
    for (std::string& n : names) n.resize(n.size() - 4);
    return names;
}

std::string findPackage(const std::string& dataFolder, const std::string& name) {
    std::string path = packagePath(dataFolder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    // Only the suffix may differ in case: "Holiday" finds "Holiday.LIB" but not "holiday.lib".
    for (const std::string& file : listPackageFiles(dataFolder))
        if (std::string_view(file).substr(0, file.size() - 4) == name)
            return packageFolder(dataFolder) + "/" + file;
    // No match gives the plain ".lib" path, so a returned path does not prove that the package
    // exists.
    return path;
}

Picture loadLogo(const std::string& logoFile, const std::string& resourceFolder) {
    // The order is the preference. Only a PictureError moves on to the next path; other exceptions
    // reach the caller.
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

// Each call appends without clearing, so a second one would list the packages twice.
void LibraryCatalogue::listLibraries() {
    for (auto& file : listPackageFiles(dataFolder_)) {
        names_.push_back(file.substr(0, file.size() - 4));
        // Keeps files_ level with names_, padding with "" for entries that have no listed file.
        // The first package after the four built-ins grows it from 0 to 5 and lands at index 4.
        files_.resize(names_.size());
        files_.back() = std::move(file);
    }
}

// append() grows names_ alone, so files_ may be shorter; such positions get the path made from
// their name. A position outside names_, negative ones included, throws std::out_of_range from
// at().
std::string LibraryCatalogue::packagePathAt(int position) const {
    const auto p = static_cast<std::size_t>(position);
    if (p < files_.size() && !files_[p].empty()) return packageFolder(dataFolder_) + "/" + files_[p];
    return packagePath(dataFolder_, names_.at(p));
}

std::string LibraryCatalogue::builtInSheetPath(int position) const {
    return resourceFolder_ + "/libraries/" + kBuiltInSheetFiles.at(static_cast<std::size_t>(position));
}

LoadResult LibraryCatalogue::loadBuiltIn(int position, MosaicState& s) const {
    Picture sheet;
    try {
        // Decoded into a local first, so a sheet that cannot be read leaves `s` untouched.
        sheet = readPictureFile(builtInSheetPath(position));
    } catch (const PictureError& e) {
        throw LibraryError(std::string("cannot load the library \"") + kBuiltInNames[position] +
                           "\": " + e.what());
    }
    const int count = kBuiltInTileCounts[position];
    installTileSheet(s, std::move(sheet), kBuiltInTileSize, count, sheetSizeFor(count));
    return LoadResult{position, false};
}

LoadResult LibraryCatalogue::loadPackageFile(const std::string& path, MosaicState& s) const {
    PackageContents pkg;
    try {
        pkg = readPackageCached(path, password_);
    } catch (const PackageError& e) {
        throw LibraryError(e.what());
    }
    if (!pkg.usable()) {
        // The fall-back can itself throw LibraryError, when the built-in sheet cannot be read. Its
        // result keeps position 0.
        LoadResult r = loadBuiltIn(0, s);
        r.fellBack = true;
        return r;
    }
    const PackageDescription& d = pkg.description;
    // Only the sheet is moved out of pkg, so `d` still refers to a live description.
    installTileSheet(s, std::move(pkg.sheet), d.width, d.count, d.size);
    // A bare path has no list position; callers that know one replace the -1.
    return LoadResult{-1, false};
}

LoadResult LibraryCatalogue::loadLibraryPackage(int position, MosaicState& s) const {
    if (position < kBuiltInLibraries || position >= static_cast<int>(names_.size()))
        throw LibraryError("no library package at position " + std::to_string(position));
    LoadResult r = loadPackageFile(packagePathAt(position), s);
    // After a fall-back the position stays 0, matching the library really loaded.
    if (!r.fellBack) r.position = position;
    return r;
}

std::function<LoadResult(MosaicState&)> LibraryCatalogue::loadWork(int position) const {
    if (position < 0 || position >= static_cast<int>(names_.size())) {
        const std::string why = "no library at position " + std::to_string(position);
        // A bad position is not thrown here but when the work runs, so its caller handles all load
        // errors in one place.
        return [why](MosaicState&) -> LoadResult { throw LibraryError(why); };
    }
    if (isBuiltIn(position)) return [this, position](MosaicState& s) { return loadBuiltIn(position, s); };
    // The path is worked out now and captured by value: the work never touches names_ or files_,
    // which an append may reallocate meanwhile.
    return [this, position, path = packagePathAt(position)](MosaicState& s) {
        LoadResult r = loadPackageFile(path, s);
        if (!r.fellBack) r.position = position;
        return r;
    };
}

LoadResult LibraryCatalogue::loadLib(int position, MosaicState& s) const {
    // Checked before the split, because isBuiltIn() is also true for negative positions.
    if (position < 0 || position >= static_cast<int>(names_.size()))
        throw LibraryError("no library at position " + std::to_string(position));
    if (isBuiltIn(position)) return loadBuiltIn(position, s);
    return loadLibraryPackage(position, s);
}

}  // namespace vorlind
