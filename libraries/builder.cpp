// The library builder.
#include "libraries/builder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "libraries/file_io.h"
#include "libraries/name_order.h"
#include "libraries/picture_io.h"
#include "mosaic/resample.h"
#include "mosaic/rounding.h"

namespace vorlind {

static_assert(kMaxBasicSize == kMaxTileWidth, "the loader takes the widest tiles the builder makes");

int basicSizeForChoice(int position) {
    return std::clamp(12 + 4 * position, kMinBasicSize, kMaxBasicSize);
}

std::vector<std::string> collectPictures(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) throw FileError("cannot read the folder " + folder + ": " + std::strerror(errno));
    std::vector<std::string> list;
    while (const dirent* e = ::readdir(dir.get())) {
        if (formatForExtension(e->d_name) == PictureFormat::unknown) continue;
        const std::string path = (folder == "/" ? "" : folder) + "/" + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // a folder is no picture
        list.push_back(path);
    }
    // Natural name order: the same folder gives the same sheet on every machine.
    sortNatural(list);
    return list;
}

Rect centredSquare(int w, int h) {
    if (w > h) {
        const int x0 = static_cast<int>(roundDiv(w - h, 2));
        const int x1 = static_cast<int>(roundDiv(w + h, 2)) - 1;
        return {x0, 0, x1 - x0 + 1, h};
    }
    const int y0 = static_cast<int>(roundDiv(h - w, 2));
    const int y1 = static_cast<int>(roundDiv(w + h, 2)) - 1;
    return {0, y0, w, y1 - y0 + 1};
}

Picture pictureTile(const Picture& picture, int t) {
    if (picture.empty()) return Picture(t, t);
    return resampleFastLinearArea(picture, centredSquare(picture.width(), picture.height()), t, t);
}

namespace {

// Memory shared by the decoding workers of one build. A worker reserves what its file and its decode
// will take before taking it, and waits while that would pass the budget; the worker with the earliest
// picture never waits, so one picture larger than the budget is decoded too, and the build always
// moves on (the sheet is laid in picture order).
class MemoryBudget {
  public:
    explicit MemoryBudget(std::int64_t bytes) : budget_(bytes) {}

    void start(int picture) {
        std::lock_guard lock(m_);
        active_.insert(picture);
    }
    void reserve(int picture, std::int64_t bytes, std::int64_t& held) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return used_ + bytes <= budget_ || picture == *active_.begin(); });
        used_ += bytes;
        held += bytes;
    }
    void finish(int picture, std::int64_t& held) {
        {
            std::lock_guard lock(m_);
            used_ -= held;
            active_.erase(picture);
        }
        held = 0;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::set<int> active_;
    std::int64_t budget_, used_ = 0;
};

// Decodes picture k into its tile; a file that cannot be read gives an empty picture and the reason.
Picture tileOfFile(const std::string& path, int t, int k, MemoryBudget& budget, std::string& failure) {
    std::int64_t held = 0;
    budget.start(k);
    Picture tile;
    try {
        DecodeLimits limits;
        limits.reserve = [&](std::int64_t bytes) { budget.reserve(k, bytes, held); };
        // A picture cut short is left out like one that cannot be read at all, not laid half grey.
        limits.refuseCutShort = true;
        // The picture only has to become a small tile: JPEG and PNG are decoded reduced, keeping four
        // times the tile side.
        tile = pictureTile(readPictureFileReduced(path, 4 * t, limits), t);
    } catch (const std::exception& e) {
        tile = Picture();
        failure = e.what();
    } catch (...) {
        tile = Picture();
        failure = path + ": cannot be read";
    }
    budget.finish(k, held);
    return tile;
}

}  // namespace

SheetBuild buildSheet(const std::vector<std::string>& pictures, int t, Progress* progress, int threads) {
    if (t < 1 || t > kMaxSheetSide) throw std::invalid_argument("tile size out of range");
    const int n = static_cast<int>(pictures.size());
    SheetBuild out;
    if (progress) progress->begin(n);

    // Workers take pictures in order and hand back tiles; this thread takes them in order and reports
    // progress, so the sheet and the progress texts do not depend on the number of workers. The sheet
    // is laid once all are decoded: its size follows the number of pictures that could be read.
    std::vector<Picture> tiles(static_cast<std::size_t>(n));
    std::vector<char> ready(static_cast<std::size_t>(n), 0);
    std::vector<std::string> failures(static_cast<std::size_t>(n));
    std::vector<Picture> readable;
    readable.reserve(static_cast<std::size_t>(n));
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    MemoryBudget budget(kBuildMemoryBudget);
    const int workerCount = std::clamp(
        threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency()), 1, std::max(n, 1));
    {
        std::vector<std::jthread> workers;
        auto stopWorkers = [&] { stop = true; };
        struct Guard {
            decltype(stopWorkers)& f;
            ~Guard() { f(); }
        } guard{stopWorkers};  // declared after workers: stops them before they are joined
        workers.reserve(static_cast<std::size_t>(workerCount));
        for (int w = 0; w < workerCount; ++w) {
            workers.emplace_back([&] {
                for (int k = next++; k < n && !stop; k = next++) {
                    std::string failure;
                    Picture tile = tileOfFile(pictures[static_cast<std::size_t>(k)], t, k, budget, failure);
                    std::lock_guard lock(m);
                    tiles[static_cast<std::size_t>(k)] = std::move(tile);
                    failures[static_cast<std::size_t>(k)] = std::move(failure);
                    ready[static_cast<std::size_t>(k)] = 1;
                    cv.notify_all();
                }
            });
        }
        for (int k = 0; k < n; ++k) {
            Picture tile;
            std::string failure;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return ready[static_cast<std::size_t>(k)] != 0; });
                tile = std::move(tiles[static_cast<std::size_t>(k)]);
                failure = std::move(failures[static_cast<std::size_t>(k)]);
            }
            if (tile.empty()) {
                ++out.unreadable;
                out.unreadableFiles.push_back(std::move(failure));
                out.unreadablePaths.push_back(pictures[static_cast<std::size_t>(k)]);
            } else {
                readable.push_back(std::move(tile));
            }
            if (progress) {
                progress->status(std::to_string(k + 1) + " / " + std::to_string(n));
                progress->step(k);
            }
        }
    }
    const int count = static_cast<int>(readable.size());
    const int s = buildSheetSize(count);
    out.description = {s, t, count};
    out.sheet = Picture(s * t, s * t);
    for (int k = 0; k < count; ++k)
        copyRect(readable[static_cast<std::size_t>(k)], Rect{0, 0, t, t}, out.sheet, (k / s) * t,
                 (k % s) * t);
    if (progress) {
        progress->status("");
        progress->end();
    }
    return out;
}

std::string buildLibrary(LibraryCatalogue& catalogue, const std::string& name,
                         const std::string& pictureFolder, int tileSize, Progress* progress,
                         SheetBuild* details) {
    checkLibraryName(name);
    if (tileSize < kMinBasicSize || tileSize > kMaxBasicSize)
        throw PackageError("the tile size must lie between 12 and 60");
    std::string path = packagePath(catalogue.dataFolder(), name);
    const std::vector<std::string> pictures = collectPictures(pictureFolder);
    if (pictures.empty())
        throw PackageError("the folder " + pictureFolder +
                           " holds no JPEG, PNG, BMP, HEIC, AVIF, WebP or TIFF pictures");
    if (pictures.size() > static_cast<std::size_t>(kMaxPackageTiles))
        throw PackageError("the folder holds more than " + std::to_string(kMaxPackageTiles) + " pictures");
    // An existing name or a package folder that cannot be written is refused before any decoding.
    checkPackageFolder(path);
    SheetBuild build = buildSheet(pictures, tileSize, progress);
    if (build.description.count == 0)
        throw PackageError("none of the pictures of the folder " + pictureFolder + " can be read (" +
                           build.unreadableFiles.front() + ")");
    writePackage(path, build.sheet, build.description, catalogue.password());
    catalogue.append(name);
    if (details) *details = std::move(build);
    return path;
}

bool recreateLibrary(const PackageLoader& load, int position, MosaicState& s, const RecreateRequest& r,
                     Progress* progress) {
    if (r.cameraRunning || LibraryCatalogue::isBuiltIn(position)) return false;
    if (!load(position, s)) return false;
    recreateTiles(s, r.rotate, r.clockwise, r.aspectPosition, progress);
    return true;
}

bool recreateLibrary(const LibraryCatalogue& catalogue, int position, MosaicState& s,
                     const RecreateRequest& r, Progress* progress) {
    const auto load = [&catalogue](int at, MosaicState& state) {
        catalogue.loadLibraryPackage(at, state);
        return true;
    };
    return recreateLibrary(load, position, s, r, progress);
}

}  // namespace vorlind
