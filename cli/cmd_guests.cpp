// The guest library from the command line: add pictures (cut around a face), list, remove, clear.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/face_finder.h"
#include "cli/media_commands.h"
#include "cli/options.h"
#include "libraries/face_crop.h"
#include "libraries/guest_library.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/resample.h"

namespace vorlind::cli {
namespace {

// Lists, adds, removes and clears the tiles of the guest library, a package in the data folder.
// The first positional argument picks the action and the others are its operands; the action and
// its options are checked before the folder is looked up. Listing takes the folder from
// dataFolderOf, the three changing actions from writableDataFolderOf. Adding turns each picture
// into one square tile and hands them all to the library together.
constexpr const char* kActions = kGuestsArguments;

int runGuests(const std::vector<std::string>& args) {
    const Args a(args, "guests");
    if (a.positional.empty()) throw UsageError(std::string("expected ") + kActions);
    const std::string action = a.positional.front();
    const std::vector<std::string> rest(a.positional.begin() + 1, a.positional.end());
    // For list and clear, which take no operands: "clear 3" is refused before anything is cleared.
    const auto noArguments = [&] {
        if (!rest.empty()) throw UsageError("unexpected argument " + rest.front());
    };
    if (action != "add" && action != "list" && action != "remove" && action != "clear")
        throw UsageError("unknown action " + action + " (expected " + kActions + ")");
    // Refused rather than ignored with the other actions, so "list --no-face" is an error.
    if (action != "add" && (a.option("--places") || a.flag("--no-face")))
        throw UsageError("--places and --no-face go with add");

    if (action == "list") {
        noArguments();
        const std::string data = dataFolderOf(a);
        const GuestLibrary lib(packagePath(data, kGuestLibraryName), libraryPassword(data));
        const std::vector<std::uint64_t> ids = guestIds(lib.read());
        // Numbers start at 1, and ids print as 16 hex digits with leading zeros. The cast makes
        // the argument match %llx on platforms where the 64-bit type is unsigned long.
        for (std::size_t i = 0; i < ids.size(); ++i)
            std::printf("%zu %016llx\n", i + 1, static_cast<unsigned long long>(ids[i]));
        return 0;
    }

    const std::string data = writableDataFolderOf(a);
    GuestLibrary lib(packagePath(data, kGuestLibraryName), libraryPassword(data));
    if (action == "clear") {
        noArguments();
        lib.clear();
        return 0;
    }
    if (action == "remove") {
        if (rest.empty()) throw UsageError("expected the numbers of the tiles to remove");
        std::vector<int> numbers;
        // The whole list is parsed before remove is called, so a number rejected here leaves the
        // library as it was.
        for (const std::string& n : rest)
            numbers.push_back(static_cast<int>(parseNumber(n, "a tile number")));
        std::printf("%zu guest tiles\n", lib.remove(numbers).size());
        return 0;
    }
    // Only add can reach this point, as the other actions have returned and unknown ones were
    // refused.
    if (rest.empty()) throw UsageError("expected PICTURE...");
    const int places = static_cast<int>(a.number("--places", kDefaultGuestPlaces));
    const bool lookForFaces = !a.flag("--no-face");
    // Every picture is read and cut before the package is touched: one unreadable picture adds none.
    std::vector<Picture> tiles;
    for (const std::string& path : rest) {
        const Picture p = readPictureFile(path);
        const std::vector<Rect> faces = lookForFaces ? findFaces(p) : std::vector<Rect>{};
        tiles.push_back(resampleFastLinearArea(p, guestSquare(p.width(), p.height(), faces), kGuestTileSize,
                                               kGuestTileSize));
        // Goes to stderr, leaving only the final count on stdout. The --no-face case is tested
        // first because the face list is empty then too.
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     !lookForFaces   ? "the centred square"
                     : faces.empty() ? "no face found, the centred square"
                                     : "face");
    }
    std::printf("%zu guest tiles\n", lib.add(tiles, places).size());
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(guests, "guests", kActions, runGuests);

}  // namespace vorlind::cli
