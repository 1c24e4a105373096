// The help texts of the commands (see help.h). The manual page vorlind-cli.1 repeats them; a test keeps
// the two in step.
#include "cli/help.h"

#include <map>

namespace vorlind::cli {

namespace {

constexpr const char* kDataFolderOption =
    "  --data-folder DIR      the data folder, whose Data folder holds the library packages\n"
    "                         (default $XDG_DATA_HOME/BRK/Vorlind, else ~/.local/share/BRK/Vorlind;\n"
    "                         laid down on first use, as the program does)\n";

// The options that mosaic and video share: the library, the grid and the controls of the window.
constexpr const char* kFrameOptions =
    "  --library NAME|PATH.lib\n"
    "                         the picture library: a built-in one (\"CD covers\", \"Rainbow\", \"Food\",\n"
    "                         \"Paintings\"), a package of the data folder or a package file\n"
    "                         (default \"CD covers\")\n"
    "  --tiles N              tiles across, 12 to 160 (default 36; the window takes 12 to 60)\n"
    "  --ratio R              cut the picture to source, 16:9, 16:10 or 4:3 (default source: not cut)\n"
    "  --output-type T        none, mosaic, pixelated, flip-h or flip-v (default mosaic)\n"
    "  --quality Q            colour-match quality, 0 to 50 (default 40)\n"
    "  --distance D           choose among the D closest tiles, 0 to 20 (default 4)\n"
    "  --blend B              percent of the picture blended back in, 0 to 100 (default 0)\n"
    "  --saturation S         saturation, -100 to 100 (default 0)\n"
    "  --contrast C           contrast, 0 to 100 (default 0)\n"
    "  --red R                red offset, -100 to 100 (default 0)\n"
    "  --green G              green offset, -100 to 100 (default 0)\n"
    "  --blue B               blue offset, -100 to 100 (default 0)\n"
    "  --no-smooth            scale by nearest pixel instead of linear filtering\n"
    "  --detail               match each cell's layout of colours, not only its mean colour, so that\n"
    "                         edges and faces crossing a cell show\n"
    "  --random               random tiles instead of matched ones\n"
    "  --flip-h               mirror the mosaic left to right\n"
    "  --flip-v               mirror the mosaic top to bottom\n"
    "  --seed N               seed of the random choices, 0 to 4294967295 (default: a new one each run)\n"
    "  --text TEXT            a page of the letters of TEXT instead of the mosaic (default: none)\n";

const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> t = {
        {"cameras", "Lists the video capture devices with their formats, inputs and controls.\n"},
        {"camera-grab",
         "Starts the capture device <index> (from 0, as listed by cameras) as the program's start button\n"
         "does and reports the size and time of its first frames (default 10).\n"},
        {"codecs",
         "Lists the video codecs a recording can use, one a line: index, FourCC code and name.\n"
         "\noptions:\n"
         "  --all                  also the encoders left out on this machine, with the reason\n"},
        {"libraries",
         "Lists the picture libraries: the four built-in ones, then the packages of the data folder.\n"
         "\noptions:\n" +
             std::string(kDataFolderOption)},
        {"build-library",
         "Builds the library NAME from the JPEG, PNG and BMP pictures of FOLDER as a package in the\n"
         "data folder's Data folder, and prints the package's path.\n"
         "\noptions:\n"
         "  --tile-size T          tile size in pixels, 12 to 60 in steps of 4 (default 24)\n" +
             std::string(kDataFolderOption)},
        {"index",
         "Prints the colour index of LIBRARY (a built-in name, a package name or a package file) as\n"
         "JSON: the tile size, count and sheet size, the tile order, the brightness index and every\n"
         "tile's brightness and colour.\n"
         "\noptions:\n" +
             std::string(kDataFolderOption)},
        {"sheet",
         "Writes the working tile sheet of LIBRARY as a picture (BMP, PNG or JPEG by the extension);\n"
         "the tiles of a package are first rotated and cut as loading them would.\n"
         "\noptions:\n"
         "  --rotate cw|ccw        turn a package's tiles clockwise or counter-clockwise (default: not)\n"
         "  --aspect A             cut a package's tiles to the height width / (1 + A/100), 0 to 50\n"
         "                         (default 0: square)\n" +
             std::string(kDataFolderOption)},
        {"mosaic",
         "Takes the picture INPUT (JPEG, PNG or BMP) the way the program takes one camera frame and\n"
         "writes the output picture to OUTPUT (.png, .bmp or .jpg).\n"
         "\noptions:\n" +
             std::string(kFrameOptions) + kDataFolderOption},
        {"video",
         "Takes every frame of the video file INPUT the way the program takes camera frames and records\n"
         "the output into the AVI file OUTPUT at a constant rate: the input's average frame rate, frames\n"
         "repeated or dropped by their times, unless --fps says. A progress bar is drawn on stderr when\n"
         "it is a terminal. The first SIGINT or SIGTERM finishes the file with the frames so far.\n"
         "\noptions (and every option of mosaic):\n"
         "  --codec CODE           FourCC code of the recording's codec, see codecs (default MJPG)\n"
         "  --frames N             record at most N frames, 1 to 1000000000 (default: every frame)\n"
         "  --fps R                the recording's frame rate, 1 to 1000 (default: the input's)\n"
         "  --motion M             motion detection: none, dynamic or static (default none)\n"
         "  --motion-threshold P   the scene moves while two frames are less alike than\n"
         "                         1 - (100 - P) / 1000, 0 to 100 (default 90)\n"
         "  --static-threshold P   with static motion, how readily a cell gets a new tile, 0 to 40\n"
         "                         (default 20)\n"
         "  --idle-logo            show the logo's mosaic while the scene is still (needs --motion)\n"
         "  --idle-timeout S       seconds of stillness before the scene counts as still, 1 to 60\n"
         "                         (default 3)\n"
         "  --logo FILE            the logo picture for --idle-logo (default: the built-in logo)\n"
         "  --timings              print the time spent decoding, making the output and encoding\n"},
    };
    return t;
}

}  // namespace

std::string commandHelp(const std::string& name) {
    const auto& t = table();
    const auto it = t.find(name);
    return it == t.end() ? std::string() : it->second;
}

}  // namespace vorlind::cli
