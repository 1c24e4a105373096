// Library subcommands: list the libraries, build one from a folder, print a library's colour index,
// and write its working tile sheet.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"

namespace vorlind::cli {
namespace {

int runLibraries(const std::vector<std::string>& args) {
    const Args a(args, "libraries");
    if (!a.positional.empty()) throw UsageError("unexpected argument " + a.positional.front());
    const std::string data = dataFolderOf(a);
    LibraryCatalogue catalogue(data, resourceFolder(), libraryPassword(data));
    catalogue.listLibraries();
    for (const auto& name : catalogue.names()) std::printf("%s\n", name.c_str());
    return 0;
}

// "k / N" on one stderr line, redrawn in place.
struct StderrProgress : Progress {
    bool shown = false;
    void status(std::string_view text) override {
        // An empty text draws nothing and leaves `shown` false, so end() then adds no stray
        // newline.
        if (text.empty()) return;
        // A string_view need not end in a null, so its length is passed as the precision.
        std::fprintf(stderr, "\r%.*s", static_cast<int>(text.size()), text.data());
        shown = true;
    }
    void end() override {
        if (shown) std::fprintf(stderr, "\n");
    }
};

int runBuildLibrary(const std::vector<std::string>& args) {
    const Args a(args, "build-library");
    if (a.positional.size() != 2) throw UsageError("expected FOLDER and NAME");
    const int t = static_cast<int>(a.number("--tile-size", findSettingKey("BasicTileSize")->defaultValue));
    // Everything that can be refused is refused before the folder is touched or a picture decoded.
    checkLibraryName(a.positional[1]);
    const std::string data = writableDataFolderOf(a);
    LibraryCatalogue catalogue(data, resourceFolder(), libraryPassword(data));
    StderrProgress progress;
    SheetBuild details;
    // The call takes the name first and the folder second, the reverse of the command line's
    // order.
    const std::string path =
        buildLibrary(catalogue, a.positional[1], a.positional[0], t, &progress, &details);
    for (const std::string& failure : details.unreadableFiles)
        std::fprintf(stderr, "warning: %s\n", failure.c_str());
    // The description counts only the pictures that went in, so the unreadable ones are added for
    // the total: 97 built and 3 unreadable print "3 of 100". The exit status stays 0.
    if (details.unreadable > 0)
        std::fprintf(stderr, "warning: %d of %d pictures could not be read and are left out of the library\n",
                     details.unreadable, details.description.count + details.unreadable);
    // Only the path goes to stdout; progress and warnings use stderr, so a script can capture it
    // alone.
    std::printf("%s\n", path.c_str());
    return 0;
}

// Prints v[from] to v[to], both ends included, as one JSON member. `last` leaves out the comma,
// which JSON does not allow after the final member; from > to gives an empty list.
void printList(const char* key, const std::vector<std::int32_t>& v, int from, int to, bool last = false) {
    std::printf("  \"%s\": [", key);
    for (int i = from; i <= to; ++i) std::printf(i == from ? "%d" : ", %d", v[static_cast<std::size_t>(i)]);
    std::printf("]%s\n", last ? "" : ",");
}

int runIndex(const std::vector<std::string>& args) {
    const Args a(args, "index");
    if (a.positional.size() != 1) throw UsageError("expected LIBRARY");
    MosaicState s;
    loadNamed(a.positional[0], dataFolderOf(a), s);
    const TileIndex& ix = s.index;
    const int n = ix.tileCount;
    std::printf(
        "{\n  \"TileWidth\": %d,\n  \"TileHeight\": %d,\n  \"TileCount\": %d,\n  \"SheetSize\": %d,\n",
        s.tileWidth, s.tileHeight, s.tileCount, s.sheetSize);
    // The tile lists count from 1: entry 0 is skipped and each list needs n + 1 entries. With 3
    // tiles, entries 1 to 3 are printed; with none, the range 1 to 0 prints [].
    printList("TileOrder", ix.order, 1, n);
    printList("BrightIndex", std::vector<std::int32_t>(ix.brightIndex.begin(), ix.brightIndex.end()), 0, 255);
    printList("TileBrightness", ix.brightness, 1, n);
    printList("TileRed", ix.red, 1, n);
    printList("TileGreen", ix.green, 1, n);
    printList("TileBlue", ix.blue, 1, n, true);
    std::printf("}\n");
    return 0;
}

int runSheet(const std::vector<std::string>& args) {
    const Args a(args, "sheet");
    if (a.positional.size() != 2) throw UsageError("expected LIBRARY and OUT.bmp");
    const std::optional<std::string> turn = a.option("--rotate");
    // An absent option compares unequal to "ccw", so clockwise is then true while rotate is false.
    const bool rotate = turn.has_value(), clockwise = turn != "ccw";
    const int aspect = static_cast<int>(a.number("--aspect", 0));
    MosaicState s;
    // True for a package, whose tiles are made again even with neither option given. Otherwise the
    // sheet is written as loaded and the options only bring a warning.
    const bool package = loadNamed(a.positional[0], dataFolderOf(a), s);
    if (package)
        recreateTiles(s, rotate, clockwise, aspect);
    else if (rotate || aspect > 0)
        std::fprintf(stderr, "warning: built-in libraries are not rotated or cropped\n");
    writePictureFile(a.positional[1], s.tileSheet);
    return 0;
}

}  // namespace

// Each line defines a static bool whose initialiser registers the command; the first argument only
// forms that variable's name.
VORLIND_CLI_COMMAND(libraries, "libraries", "", runLibraries);
VORLIND_CLI_COMMAND(buildLibrary, "build-library", "FOLDER NAME", runBuildLibrary);
VORLIND_CLI_COMMAND(index, "index", "LIBRARY", runIndex);
VORLIND_CLI_COMMAND(sheet, "sheet", "LIBRARY OUT.bmp", runSheet);

}  // namespace vorlind::cli
