// Library subcommands: list the libraries, build one from a folder, print a library's colour index,
// and write its working tile sheet.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/library_settings.h"
#include "libraries/package.h"
#include "libraries/picture_io.h"

namespace vorlind::cli {
namespace {

// Positional arguments and "--name value" options.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    Args(const std::vector<std::string>& args, const std::vector<std::string>& known) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                bool ok = false;
                for (const auto& k : known) ok = ok || a == k;
                if (!ok) throw UsageError("unknown option " + a);
                if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
                options.emplace_back(a, args[++i]);
            } else {
                positional.push_back(a);
            }
        }
    }
    std::optional<std::string> option(const std::string& name) const {
        std::optional<std::string> v;
        for (const auto& [k, value] : options)
            if (k == name) v = value;
        return v;
    }
};

int parseNumber(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw UsageError(what + " must be a number: " + text);
    return v;
}

// The data folder: --data-folder, else DataFolder (laid down on first use, as the program does).
std::string dataFolderOf(const Args& a) {
    if (auto d = a.option("--data-folder")) return *d;
    const std::string d = defaultDataFolder();
    layDownDataFolder(d);
    return d;
}

// Drops the "Error: " that library messages begin with; the command line says "error: " itself.
std::string plain(const std::exception& e) {
    std::string m = e.what();
    if (m.rfind("Error: ", 0) == 0) m.erase(0, 7);
    return m;
}

// Loads LIBRARY (a built-in name, a package name or a path to a package). Returns true for a package.
bool loadNamed(const std::string& library, const std::string& dataFolder, MosaicState& s) {
    LibraryCatalogue catalogue(dataFolder, resourceFolder(), libraryPassword(dataFolder));
    LoadResult r;
    bool package = true;
    try {
        for (int p = 0; p < kBuiltInLibraries; ++p)
            if (library == kBuiltInNames[p]) {
                catalogue.loadLib(p, s);
                return false;
            }
        const bool isPath = library.find('/') != std::string::npos ||
                            (library.size() > 4 && library.compare(library.size() - 4, 4, ".lib") == 0);
        if (!isPath) checkLibraryName(library);
        r = catalogue.loadPackageFile(isPath ? library : packagePath(dataFolder, library), s);
    } catch (const LibraryError& e) {
        throw std::runtime_error(plain(e));
    } catch (const PackageError& e) {
        throw std::runtime_error(plain(e));
    }
    if (r.fellBack) {
        std::fprintf(stderr, "warning: the description of %s is invalid; \"%s\" was loaded instead\n",
                     library.c_str(), kBuiltInNames[0]);
        package = false;
    }
    return package;
}

int runLibraries(const std::vector<std::string>& args) {
    const Args a(args, {"--data-folder"});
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
        if (text.empty()) return;
        std::fprintf(stderr, "\r%.*s", static_cast<int>(text.size()), text.data());
        shown = true;
    }
    void end() override {
        if (shown) std::fprintf(stderr, "\n");
    }
};

int runBuildLibrary(const std::vector<std::string>& args) {
    const Args a(args, {"--tile-size", "--data-folder"});
    if (a.positional.size() != 2) throw UsageError("expected FOLDER and NAME");
    int t = 24;
    if (auto v = a.option("--tile-size")) {
        t = parseNumber(*v, "--tile-size");
        if (t < kMinBasicSize || t > kMaxBasicSize || t % 4 != 0)
            throw UsageError("--tile-size must be one of 12, 16, ..., 60");
    }
    const std::string data = dataFolderOf(a);
    LibraryCatalogue catalogue(data, resourceFolder(), libraryPassword(data));
    StderrProgress progress;
    std::string path;
    SheetBuild details;
    try {
        path = buildLibrary(catalogue, a.positional[1], a.positional[0], t, &progress, &details);
    } catch (const PackageError& e) {
        throw std::runtime_error(plain(e));
    }
    if (details.unreadable > 0)
        std::fprintf(stderr, "warning: %d of %d pictures could not be read; their cells are black\n",
                     details.unreadable, details.description.count);
    std::printf("%s\n", path.c_str());
    return 0;
}

void printList(const char* key, const std::vector<std::int32_t>& v, int from, int to, bool last = false) {
    std::printf("  \"%s\": [", key);
    for (int i = from; i <= to; ++i) std::printf(i == from ? "%d" : ", %d", v[static_cast<std::size_t>(i)]);
    std::printf("]%s\n", last ? "" : ",");
}

int runIndex(const std::vector<std::string>& args) {
    const Args a(args, {"--data-folder"});
    if (a.positional.size() != 1) throw UsageError("expected LIBRARY");
    MosaicState s;
    loadNamed(a.positional[0], dataFolderOf(a), s);
    const TileIndex& ix = s.index;
    const int n = ix.tileCount;
    std::printf(
        "{\n  \"TileWidth\": %d,\n  \"TileHeight\": %d,\n  \"TileCount\": %d,\n  \"SheetSize\": %d,\n",
        s.tileWidth, s.tileHeight, s.tileCount, s.sheetSize);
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
    const Args a(args, {"--rotate", "--aspect", "--data-folder"});
    if (a.positional.size() != 2) throw UsageError("expected LIBRARY and OUT.bmp");
    bool rotate = false, clockwise = true;
    if (auto r = a.option("--rotate")) {
        if (*r != "cw" && *r != "ccw") throw UsageError("--rotate must be cw or ccw");
        rotate = true;
        clockwise = *r == "cw";
    }
    int aspect = 0;
    if (auto v = a.option("--aspect")) {
        aspect = parseNumber(*v, "--aspect");
        if (aspect < 0 || aspect > 50) throw UsageError("--aspect must lie between 0 and 50");
    }
    MosaicState s;
    const bool package = loadNamed(a.positional[0], dataFolderOf(a), s);
    if (package)
        recreateTiles(s, rotate, clockwise, aspect);
    else if (rotate || aspect > 0)
        std::fprintf(stderr, "warning: built-in libraries are not rotated or cropped\n");
    try {
        writePictureFile(a.positional[1], s.tileSheet);
    } catch (const PictureError& e) {
        throw std::runtime_error(e.what());
    }
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(libraries, "libraries", "[--data-folder DIR]", runLibraries);
VORLIND_CLI_COMMAND(buildLibrary, "build-library", "FOLDER NAME [--tile-size T] [--data-folder DIR]",
                    runBuildLibrary);
VORLIND_CLI_COMMAND(index, "index", "LIBRARY [--data-folder DIR]", runIndex);
VORLIND_CLI_COMMAND(sheet, "sheet", "LIBRARY OUT.bmp [--rotate cw|ccw] [--aspect A] [--data-folder DIR]",
                    runSheet);

}  // namespace vorlind::cli
