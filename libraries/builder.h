// The library builder: a library made from a folder of pictures, and "Recreate library".
//
// A build lays picture k (0-based, in natural name order) into sheet column k div s, row k mod s,
// s = floor(sqrt(N)) + 1, each picture cut to its centred square and reduced to t x t by the fast
// linear resample. A file that cannot be read, or a picture cut short, is left out: N and k count
// only the pictures read. Pictures are decoded on all cores; the sheet is the same as a one-thread
// build's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/catalogue.h"
#include "libraries/package.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"
#include "mosaic/progress.h"

namespace vorlind {

// The memory the decoding workers of one build share, whatever the number of cores: the files being
// read and the pictures being decoded (one picture larger than this is decoded alone).
inline constexpr std::int64_t kBuildMemoryBudget = std::int64_t{512} << 20;

// The tile sizes a build offers: 12, 16, ..., 60.
inline constexpr int kMinBasicSize = 12;
inline constexpr int kMaxBasicSize = 60;

// The basic tile size for position p of the value list (12 + 4p); no choice (-1) or anything below
// gives the smallest, 12.
int basicSizeForChoice(int position);

// CollectPictures: the paths of the pictures in `folder` (no subfolders), in natural name order.
// Throws FileError when the folder cannot be listed.
std::vector<std::string> collectPictures(const std::string& folder);

// The centred square of a w x h picture, with halves rounded to even: 400 x 300 keeps columns 50..349.
Rect centredSquare(int w, int h);

// One picture as a t x t tile: centred square, then the fast linear resample.
Picture pictureTile(const Picture& picture, int t);

struct SheetBuild {
    Picture sheet;
    PackageDescription description;
    int unreadable = 0;                        // files left out: they could not be read, or were cut short
    std::vector<std::string> unreadableFiles;  // each with its reason ("path: reason"), in picture order
    std::vector<std::string> unreadablePaths;  // the same files' paths alone
};

// Builds the sheet from the pictures. Progress: begin(N), then for each file in order the text
// "k / N" through status() and step(k - 1), then status("") and end(); N counts the files given, the
// description's Count only those read. `threads` 0 means all cores.
SheetBuild buildSheet(const std::vector<std::string>& pictures, int tileSize, Progress* progress = nullptr,
                      int threads = 0);

// BuildLibrary: refuses a bad name, one whose package exists or a package folder that cannot be written
// (PackageError, nothing written, no picture decoded), builds the sheet from `pictureFolder`
// (PackageError, nothing written, when none of its pictures can be read), writes
// <DataFolder>/Data/<name>.lib and only then appends the name to the catalogue. Returns the package's
// path.
std::string buildLibrary(LibraryCatalogue& catalogue, const std::string& name,
                         const std::string& pictureFolder, int tileSize, Progress* progress = nullptr,
                         SheetBuild* details = nullptr);

struct RecreateRequest {
    bool cameraRunning = false;
    bool rotate = false;     // turn every tile a quarter
    bool clockwise = true;   // the turn's direction (else counter-clockwise)
    int aspectPosition = 0;  // 0..50: the crop to a narrower tile shape; 0: none
};

// Loads the package at `position` into `s` from its unadjusted sheet; false when nothing was loaded.
using PackageLoader = std::function<bool(int position, MosaicState& s)>;

// RecreateLibrary without its two geometry updates: nothing (false) while the camera runs or for a
// built-in position; else the package is loaded again through `load` (index from the unadjusted
// sheet), then rotated and cropped as asked. True when it ran (no adjustment waits any more); false,
// with `s` untouched, when `load` loaded nothing.
bool recreateLibrary(const PackageLoader& load, int position, MosaicState& s, const RecreateRequest& r,
                     Progress* progress = nullptr);
// The same with the catalogue's own package loading.
bool recreateLibrary(const LibraryCatalogue& catalogue, int position, MosaicState& s,
                     const RecreateRequest& r, Progress* progress = nullptr);

}  // namespace vorlind
