// The guest library: the pictures of guests, kept as an ordinary library package of tiles of
// kGuestTileSize pixels, oldest first, so that it opens and loads like every other library.
//
// Every change is one read-modify-write under an exclusive flock on a lock file beside the package
// (".<name>.lib.lock"), so that the window, the command line and any script can feed the same
// package; the new package replaces the old in one rename after it is on disk, and the folder is
// synced after the rename, so a crash or power cut leaves the previous package or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/guest_tiles.h"
#include "mosaic/picture.h"

namespace vorlind {

inline constexpr const char* kGuestLibraryName = "Guests";

// A package's identity on disk: it changes with every replacement by any writer.
struct PackageStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNs = 0, size = -1;  // size -1: no package
    friend bool operator==(const PackageStamp&, const PackageStamp&) = default;
};
PackageStamp packageStamp(const std::string& path);

// Ids that tell guests apart across reloads: a hash of each tile's pixels, the k-th equal tile of a
// list taking the k-th id of its hash.
std::vector<std::uint64_t> guestIds(const std::vector<Picture>& tiles);

// The square to cut around the largest of `faces` in a w x h picture: twice the face's width (the head
// and some room around it), centred a little above the face's centre, moved inside the picture and no
// larger than its short side. No face: the centred square.
Rect guestSquare(int w, int h, const std::vector<Rect>& faces);

class GuestLibrary {
  public:
    GuestLibrary(std::string path, std::string password);
    const std::string& path() const { return path_; }

    // The guest tiles, oldest first; none when there is no package yet. PackageError when the package
    // cannot be read or is not a package of guest tiles.
    std::vector<Picture> read() const;

    // Appends the tiles (each made kGuestTileSize square: a picture of another size gives its
    // centred square, reduced), the oldest leaving beyond `places` (1..kMaxTiles). Returns the tiles
    // now kept.
    std::vector<Picture> add(const std::vector<Picture>& tiles, int places = kDefaultGuestPlaces);
    // Takes out the tiles of the given numbers (1-based, oldest first as read() lists them); numbers
    // out of range are refused (PackageError) and nothing changes. Returns the tiles now kept.
    std::vector<Picture> remove(const std::vector<int>& numbers);
    // Takes out the tiles of the given ids (guestIds of read()); unknown ids are ignored.
    std::vector<Picture> removeIds(const std::vector<std::uint64_t>& ids);
    // Takes out every tile: the package is removed.
    void clear();

  private:
    void write(const std::vector<Picture>& tiles) const;
    std::string path_, password_;
};

// The sheet of a package of `tiles` (kGuestTileSize each, the builder's layout) and back.
Picture guestSheet(const std::vector<Picture>& tiles);
std::vector<Picture> guestTilesOfSheet(const Picture& sheet, int count, int size);

}  // namespace vorlind
