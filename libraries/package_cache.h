// The decoded contents of library packages, kept in the user's cache folder so that loading a package
// again skips the decryption, inflation and sheet decoding.
//
// One entry per package path (and password): "<cache>/<16 hex digits>.sheet". An entry is used only
// when the package still has the size, modification time and CRC-32 of all its bytes that the entry
// was made from. The whole package is hashed, not a sample of it: reading it costs about a millisecond
// per megabyte next to tens of milliseconds for a load, and a package replaced by another of the same
// size and time (a restored copy, a file system with coarse times) is still told apart.
//
// An entry is outside input like a package: its sizes are checked against its own length before
// anything is allocated, its description must be valid and fit its sheet, and a CRC-32 covers its
// pixels; an entry that fails any check is ignored and made anew. Entries are written whole to a
// temporary file and renamed into place; the folder is kept under kPackageCacheBytes by removing the
// entries used longest ago. A cache that cannot be read or written only costs the time it would save.
#pragma once

#include <cstdint>
#include <string>

#include "libraries/package.h"

namespace vorlind {

// Bound of the cache folder; a sheet larger than a quarter of it is not kept.
inline constexpr std::uint64_t kPackageCacheBytes = std::uint64_t{256} << 20;

// "<user cache folder>/vorlind/libraries" (see userCacheFolder); empty when there is no cache folder.
std::string packageCacheFolder();

// readPackage through the cache in `cacheFolder` (no cache when empty). The result and the errors are
// those of readPackage; a package that is not usable is never kept.
PackageContents readPackageCached(const std::string& path, const std::string& password,
                                  const std::string& cacheFolder = packageCacheFolder());

}  // namespace vorlind
