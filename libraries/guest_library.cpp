/*
 * Keeps guest tiles, oldest first, in one package file that stores them as a single sheet. Each
 * change takes the writer lock, and all but clear read the package, edit the list in memory and
 * write the result back, so two writers cannot lose each other's tiles. read() takes no lock of
 * its own, and the changing methods call it while they hold theirs. A tile is addressed by its
 * place, counted from 1, or by an id computed from its pixels.
 */
#include "libraries/guest_library.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "libraries/builder.h"
#include "libraries/package.h"
#include "mosaic/error.h"
#include "mosaic/tile_set.h"

namespace vorlind {

namespace {

// "a.lib" gives ".", "/a.lib" gives "/" and "/x/a.lib" gives "/x".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An exclusive flock on the package's lock file for the life of the object.
class WriterLock {
  public:
    explicit WriterLock(const std::string& package) {
        const std::string folder = folderOf(package);
        // Makes only the last folder of the path; its parent must exist.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw PackageError("cannot create the folder " + folder + ": " + std::strerror(errno));
        const auto slash = package.find_last_of('/');
        // For "/x/a.lib" this is "/x/.a.lib.lock". The lock needs a file of its own because write
        // replaces or unlinks the package, and a flock stays with the old file rather than the
        // name. The lock file is left in place for the next writer.
        const std::string lock =
            folder + "/." + (slash == std::string::npos ? package : package.substr(slash + 1)) + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw PackageError("cannot lock " + package + ": " + std::strerror(errno));
        // A signal may interrupt the wait, which then starts again. On a real failure the
        // descriptor is closed by hand, since a constructor that throws runs no destructor, and
        // errno is saved first because close may change it.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd_);
            throw PackageError("cannot lock " + package + ": " + std::strerror(e));
        }
    }
    // Closing the descriptor releases the flock.
    ~WriterLock() { ::close(fd_); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

  private:
    int fd_ = -1;
};

// The rename that put a new package in place is on disk only once its folder is.
void syncFolder(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure is passed over: the change to the package has already been made by then.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// guestSheet copies cells of exactly kGuestTileSize, so tiles of another size must pass through
// here before they are written.
Picture asGuestTile(const Picture& p) {
    if (p.width() == kGuestTileSize && p.height() == kGuestTileSize) return p;
    return mergedTile(p, kGuestTileSize, {}).loaded;
}

}  // namespace

// When stat fails the stamp is the default one; read() takes a negative size to mean that there is
// no package.
PackageStamp packageStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_size)};
}

// Equal tiles share a hash, so the k-th repeat adds k times a constant: the first copy has h, the
// second h plus the constant, wrapping at 64 bits. Ids thus depend on order among equal tiles;
// once the first copy is removed, the second takes over its id.
std::vector<std::uint64_t> guestIds(const std::vector<Picture>& tiles) {
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::uint64_t> seen;
    for (const Picture& t : tiles) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the pixels
        for (int y = 0; y < t.height(); ++y) {
            const std::uint8_t* r = t.row(y);
            // Hashes the three bytes of each pixel and no row padding, so the id does not depend
            // on the stride.
            for (int i = 0; i < 3 * t.width(); ++i) h = (h ^ r[i]) * 1099511628211ull;
        }
        const std::uint64_t k = seen[h]++;
        ids.push_back(h + k * 0x9E3779B97F4A7C15ull);
    }
    return ids;
}

Picture guestSheet(const std::vector<Picture>& tiles) {
    const int count = static_cast<int>(tiles.size());
    const int size = buildSheetSize(count);
    Picture sheet(size * kGuestTileSize, size * kGuestTileSize);
    for (int n = 1; n <= count; ++n) {
        const Rect c = tileCell(n, size, kGuestTileSize, kGuestTileSize);
        copyRect(tiles[n - 1], {0, 0, kGuestTileSize, kGuestTileSize}, sheet, c.x, c.y);
    }
    return sheet;
}

// `size` must be the one the sheet was laid out with, or tileCell yields other cells; read() takes
// it from the package's description.
std::vector<Picture> guestTilesOfSheet(const Picture& sheet, int count, int size) {
    std::vector<Picture> tiles;
    tiles.reserve(count);
    for (int n = 1; n <= count; ++n)
        tiles.push_back(cutRect(sheet, tileCell(n, size, kGuestTileSize, kGuestTileSize)));
    return tiles;
}

Rect guestSquare(int w, int h, const std::vector<Rect>& faces) {
    if (faces.empty() || w <= 0 || h <= 0) return centredSquare(std::max(w, 0), std::max(h, 0));
    const Rect& f = faces.front();
    // The square is twice the face's longer side, but no larger than the picture's shorter one. In
    // a 640 by 480 picture a face of 100 by 100 at (200, 150) gives side 200 and centre (250,
    // 190), hence the corner (150, 90).
    const int side = std::clamp(2 * std::max(f.w, f.h), 1, std::min(w, h));
    // The head's centre lies a little above the middle of the face box's square: hair above, chin below.
    const int cx = f.x + f.w / 2, cy = f.y + f.h / 2 - f.h / 10;
    // Near an edge the square is shifted inwards, not shrunk; side is at most w and h, so the
    // upper bounds cannot be negative.
    const int x = std::clamp(cx - side / 2, 0, w - side);
    const int y = std::clamp(cy - side / 2, 0, h - side);
    return {x, y, side, side};
}

GuestLibrary::GuestLibrary(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)) {}

// No package means an empty library, while a package without tiles is an error, since write
// removes the file rather than store an empty sheet.
std::vector<Picture> GuestLibrary::read() const {
    if (packageStamp(path_).size < 0) return {};
    PackageContents pkg = readPackage(path_, password_);
    const PackageDescription& d = pkg.description;
    if (!pkg.usable()) throw PackageError("the guest library " + path_ + " holds no tiles");
    if (d.width != kGuestTileSize)
        throw PackageError("the guest library " + path_ + " holds tiles of " + std::to_string(d.width) +
                           " pixels, not " + std::to_string(kGuestTileSize));
    if (d.count > kMaxTiles)
        throw PackageError("the guest library " + path_ + " holds more than " + std::to_string(kMaxTiles) +
                           " tiles");
    return guestTilesOfSheet(pkg.sheet, d.count, d.size);
}

void GuestLibrary::write(const std::vector<Picture>& tiles) const {
    if (tiles.empty()) {
        // A file already gone is no error, so clearing an empty library succeeds.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            throw PackageError("cannot remove " + path_ + ": " + std::strerror(errno));
    } else {
        const int count = static_cast<int>(tiles.size());
        replacePackage(path_, guestSheet(tiles), {buildSheetSize(count), kGuestTileSize, count}, password_);
    }
    syncFolder(path_);
}

// If read throws, nothing has been written and the old package stands.
std::vector<Picture> GuestLibrary::add(const std::vector<Picture>& tiles, int places) {
    places = std::clamp(places, 1, kMaxTiles);
    const WriterLock lock(path_);
    std::vector<Picture> kept = read();
    for (const Picture& t : tiles)
        if (!t.empty()) kept.push_back(asGuestTile(t));
    // The oldest tiles give way: with places = 3, two kept tiles and two new ones make four, and
    // the first is dropped.
    if (static_cast<int>(kept.size()) > places) kept.erase(kept.begin(), kept.end() - places);
    write(kept);
    return kept;
}

// Numbers refer to the list as it was before the call, so {1, 2} removes the first two tiles, and
// a repeated number does no harm. One number out of range throws before anything is written.
std::vector<Picture> GuestLibrary::remove(const std::vector<int>& numbers) {
    const WriterLock lock(path_);
    std::vector<Picture> kept = read();
    std::vector<bool> gone(kept.size(), false);
    for (const int n : numbers) {
        if (n < 1 || n > static_cast<int>(kept.size()))
            throw PackageError("there is no guest tile " + std::to_string(n) + " (the library holds " +
                               std::to_string(kept.size()) + ")");
        gone[n - 1] = true;
    }
    std::vector<Picture> out;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!gone[i]) out.push_back(std::move(kept[i]));
    write(out);
    return out;
}

std::vector<Picture> GuestLibrary::removeIds(const std::vector<std::uint64_t>& ids) {
    const WriterLock lock(path_);
    std::vector<Picture> kept = read();
    // Ids are computed from the package as it is under the lock, and before any tile is moved out
    // of the list; ids that match no tile are ignored.
    const std::vector<std::uint64_t> have = guestIds(kept);
    std::vector<Picture> out;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (std::find(ids.begin(), ids.end(), have[i]) == ids.end()) out.push_back(std::move(kept[i]));
    // Moving tiles out leaves kept's size unchanged, so equal sizes mean that nothing matched and
    // the file can stay as it is.
    if (out.size() != kept.size()) write(out);
    return out;
}

// Does not read the package first, so it also removes one that read() would refuse.
void GuestLibrary::clear() {
    const WriterLock lock(path_);
    write({});
}

}  // namespace vorlind
