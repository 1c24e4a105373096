// Library packages: "<DataFolder>/Data/<name>.lib", a zip archive holding the tile sheet
// "library.bmp" and the description "library.txt", both encrypted with the traditional PKWARE
// scheme under the library password.
//
// Packages are read in place and through memory (no renaming, no working files); they are written
// from memory to a temporary file in the package folder that is renamed to "<name>.lib" only when
// complete, and never over an existing package.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "mosaic/error.h"
#include "mosaic/picture.h"

namespace vorlind {

// Outside input is bounded: a sheet side (Size * Width) above this or a Count above this is invalid.
inline constexpr int kMaxSheetSide = 16384;
inline constexpr int kMaxPackageTiles = 65535;
// The widest tiles a library has: the largest the builder makes. A package of wider tiles is refused.
inline constexpr int kMaxTileWidth = 60;

struct PackageDescription {
    int size = 0;   // cells on each side of the sheet
    int width = 0;  // tile side in pixels
    int count = 0;  // tiles
    // All three above 0, Count and the sheet side within the bounds above.
    bool valid() const;
    // Why a valid description is no library this program loads, empty when it is one: tiles wider than
    // kMaxTileWidth, or a grid with more cells per side than its Count needs (floor(sqrt(Count)) + 1,
    // the builder's), which would make a few tiles take a sheet of any size.
    std::string refusal() const;
    // Whether the described grid (Size x Width pixels a side) lies within a sheet of w x h pixels.
    bool fitsSheet(int w, int h) const;
    // Why a stored sheet of w x h pixels is refused, empty when it is not: it is wider or taller than
    // the grid (a sheet larger than its tiles need).
    std::string sheetRefusal(int w, int h) const;
    friend bool operator==(const PackageDescription&, const PackageDescription&) = default;
};

// The four lines "[Data]", "Size=%d", "Width=%d", "Count=%d", each ended by CR LF.
std::string formatDescription(const PackageDescription& d);

// Reads Size, Width and Count of section [Data] as INI keys: case-insensitive names, any order, other
// lines ignored, decimal or 0x hexadecimal, a missing or non-numeric value reads as 0.
PackageDescription parseDescription(std::string_view text);

// Cells per side for a build of `count` pictures: floor(sqrt(count)) + 1.
int buildSheetSize(int count);

// The package folder of a data folder, and the package of a library name in it.
std::string packageFolder(const std::string& dataFolder);
std::string packagePath(const std::string& dataFolder, const std::string& name);

// Refuses (PackageError) a name that is empty, is "." or "..", contains "/", "\" or a control
// character, or is too long for its package's file names.
void checkLibraryName(const std::string& name);

// "a library named "NAME" already exists": a package of that name is in the package folder.
std::string libraryExistsText(const std::string& name);

// Makes sure a package can be written at `path` before the work of making it starts: creates its folder
// (one level) when missing, refuses (PackageError) a `path` that exists (libraryExistsText) and a folder
// in which no file can be made, with the system's reason.
void checkPackageFolder(const std::string& path);

// Writes the package: library.bmp (24-bit BMP of `sheet`) then library.txt, Deflate at the normal level
// or stored when deflating would not make the member smaller, both encrypted under `password`.
// Checks the folder first (checkPackageFolder). An existing `path` is never replaced. A write that
// fails says why, in the system's words ("No space left on device").
void writePackage(const std::string& path, const Picture& sheet, const PackageDescription& d,
                  const std::string& password);

// The same, replacing a package at `path` in one step: readers see the old package or the new one,
// never a part of it. The folder must exist.
void replacePackage(const std::string& path, const Picture& sheet, const PackageDescription& d,
                    const std::string& password);

struct PackageContents {
    PackageDescription description;
    Picture sheet;  // empty when the package is not usable
    // The description is valid and its grid fits the stored sheet; otherwise the package is treated
    // as one with an invalid description.
    bool usable() const { return description.valid() && !sheet.empty(); }
};

// Reads a package. PackageError when it cannot be opened, is damaged, lacks a member or holds one twice,
// its description or its sheet is refused (PackageDescription::refusal, sheetRefusal), or
// a member is not encrypted under `password` (or the password does not match), or library.bmp cannot be
// decoded. Members are taken by their exact names; any others are ignored (nothing is ever extracted to
// a file). Sizes declared in the archive never decide the memory taken: library.bmp may be no larger
// than a 32-bit BMP of the described sheet, and members are inflated as their data arrives. An invalid
// description is not an error: the sheet is still checked, and the result has no sheet. Nor is a valid
// description whose grid does not fit the stored sheet: the result then has no sheet either, so the
// memory a load takes follows the stored sheet, never the description.
PackageContents readPackage(const std::string& path, const std::string& password);

}  // namespace vorlind
