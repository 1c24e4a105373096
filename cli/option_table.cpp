// The table of the command line's options (see option_table.h).
#include "cli/option_table.h"

#include <algorithm>
#include <stdexcept>

#include "cli/command.h"
#include "cli/options.h"
#include "libraries/settings_file.h"
#include "mosaic/tile_set.h"
#include "pipeline/dispatch.h"

namespace vorlind::cli {

namespace {

// The range of the window's control for what a key of the settings file holds, in steps of `step`.
NumberRange settingRange(const char* key, long long step = 1) {
    // Called while the table is being built, so a key that findSettingKey does not know, or one
    // whose low and high are equal, throws out of the first cliOptions() call, whichever command
    // was asked for. Taking the limits from the settings key keeps the command line in step with
    // them; only the step is given here.
    const SettingKey* k = findSettingKey(key);
    if (k == nullptr || k->low == k->high) throw std::logic_error(std::string("no range for ") + key);
    return {k->low, k->high, step};
}

// Gives "{range}" its text: {0, 50} becomes "0 to 50", and a step above 1 is added as in "8 to 40
// in steps of 4". The --tiles row also uses it directly, to quote a second range within its help.
std::string rangeText(const NumberRange& r) {
    std::string s = std::to_string(r.low) + " to " + std::to_string(r.high);
    if (r.step > 1) s += " in steps of " + std::to_string(r.step);
    return s;
}

// Taken from kOutputTypes, so a type added there is accepted, listed in the usage line and named
// in the help without a change to this table.
std::vector<std::string> outputTypeNames() {
    std::vector<std::string> names;
    for (const OutputTypeName& t : kOutputTypes) names.emplace_back(t.cliName);
    return names;
}

// Rows with kFrame name only mosaic, though video takes them too: findOption reaches them through
// baseCommand. Adding "video" here would list each of them again beside "[mosaic options]" in
// video's usage line. Both lists are built at program start and copied by makeTable, so
// cliOptions() must not be called from another file's static initialiser, which may run before
// they exist.
const std::vector<std::string> kFrame = {"mosaic"};
const std::vector<std::string> kVideo = {"video"};

// Each row is filled by position: name, value name, choices, range, help, commands. An empty value
// name marks a flag, and {} in the fourth place means no range. A row should have choices or a
// range, not both, as checkOptionValue looks no further once it finds choices.
std::vector<CliOption> makeTable() {
    const NumberRange offset{-100, 100};
    // The order is the order of the usage lines and the help.
    return {
        {"--tile-size",
         "T",
         {},
         settingRange("BasicTileSize", 4),
         "tile size in pixels, {range} (default 24)",
         {"build-library"}},
        {"--rotate",
         "cw|ccw",
         {"cw", "ccw"},
         {},
         "turn a package's tiles clockwise or counter-clockwise (default: not)",
         {"sheet"}},
        {"--aspect",
         "A",
         {},
         NumberRange{0, 50},
         "cut a package's tiles to the height width / (1 + A/100), {range}\n(default 0: square)",
         {"sheet"}},

        {"--library",
         "NAME|PATH.lib",
         {},
         {},
         "the picture library: a built-in one (\"CD covers\", \"Rainbow\", \"Food\",\n\"Paintings\"), a "
         "package of "
         "the data folder or a package file\n(default \"CD covers\")",
         kFrame},
        // The window keeps fewer tiles across; a file may be larger (160 across give 3840 pixels in
        // 24-pixel tiles, a 4K picture).
        {"--tiles",
         "N",
         {},
         NumberRange{12, 160},
         "tiles across, {range} (default 36; the window takes " + rangeText(settingRange("NumberOfTiles")) +
             ")",
         kFrame},
        {"--ratio",
         "R",
         {"source", "16:9", "16:10", "4:3"},
         {},
         "cut the picture to {choices} (default source: not cut)",
         kFrame},
        {"--output-type", "T", outputTypeNames(), {}, "{choices} (default mosaic)", kFrame},
        {"--quality", "Q", {}, settingRange("Quality"), "colour-match quality, {range} (default 40)", kFrame},
        {"--distance",
         "D",
         {},
         settingRange("Distance"),
         "choose among the D closest tiles, {range} (default 4)",
         kFrame},
        {"--blend",
         "B",
         {},
         settingRange("Blend"),
         "percent of the picture blended back in, {range} (default 0)",
         kFrame},
        {"--saturation", "S", {}, offset, "saturation, {range} (default 0)", kFrame},
        {"--contrast", "C", {}, NumberRange{0, 100}, "contrast, {range} (default 0)", kFrame},
        {"--red", "R", {}, offset, "red offset, {range} (default 0)", kFrame},
        {"--green", "G", {}, offset, "green offset, {range} (default 0)", kFrame},
        {"--blue", "B", {}, offset, "blue offset, {range} (default 0)", kFrame},
        {"--no-smooth", "", {}, {}, "scale by nearest pixel instead of linear filtering", kFrame},
        {"--detail",
         "",
         {},
         {},
         "match each cell's layout of colours, not only its mean colour, so that\nedges and faces crossing a "
         "cell "
         "show",
         kFrame},
        {"--repeat-distance",
         "D",
         {},
         settingRange("RepeatDistance"),
         "no tile twice within D cells of itself, {range} (default 0: off)",
         kFrame},
        {"--max-uses",
         "K",
         {},
         settingRange("MaxUses"),
         "use each tile at most K times in one frame, {range} (default 0: no limit)",
         kFrame},
        {"--random", "", {}, {}, "random tiles instead of matched ones", kFrame},
        {"--flip-h", "", {}, {}, "mirror the mosaic left to right", kFrame},
        {"--flip-v", "", {}, {}, "mirror the mosaic top to bottom", kFrame},
        {"--seed",
         "N",
         {},
         NumberRange{0, 0xFFFFFFFFLL},
         "seed of the random choices, {range} (default: a new one each run)",
         kFrame},
        {"--text",
         "TEXT",
         {},
         {},
         "a page of the letters of TEXT instead of the mosaic (default: none)",
         kFrame},

        {"--data-folder",
         "DIR",
         {},
         {},
         "the data folder, whose Data folder holds the library packages\n(default "
         "$XDG_DATA_HOME/BRK/Vorlind, else "
         "~/.local/share/BRK/Vorlind;\nlaid down on first use, as the program does)",
         {"libraries", "build-library", "index", "sheet", "mosaic", "guests"}},
        {"--places",
         "N",
         {},
         NumberRange{1, kMaxTiles},
         "guests add: the guest tiles kept, {range}; beyond them the oldest make room\n(default 500)",
         {"guests"}},
        {"--no-face",
         "",
         {},
         {},
         "guests add: cut each picture to its centred square, without looking for a face",
         {"guests"}},

        {"--codec",
         "CODE",
         {},
         {},
         "FourCC code of the recording's codec, see codecs (default MJPG)",
         kVideo},
        {"--frames",
         "N",
         {},
         NumberRange{1, 1000000000},
         "record at most N frames, {range} (default: every frame)",
         kVideo},
        {"--fps",
         "R",
         {},
         NumberRange{1, 1000},
         "the recording's frame rate, {range} (default: the input's)",
         kVideo},
        {"--motion",
         "M",
         {"none", "dynamic", "static"},
         {},
         "motion detection: {choices} (default none)",
         kVideo},
        {"--motion-threshold",
         "P",
         {},
         settingRange("DynamicMotion"),
         "the scene moves while two frames are less alike than\n1 - (100 - P) / 1000, {range} (default 90)",
         kVideo},
        {"--static-threshold",
         "P",
         {},
         settingRange("StaticMotion"),
         "with static motion, how readily a cell gets a new tile, {range}\n(default 20)",
         kVideo},
        {"--idle-logo",
         "",
         {},
         {},
         "show the logo's mosaic while the scene is still (needs --motion)",
         kVideo},
        {"--idle-timeout",
         "S",
         {},
         settingRange("IdleTimeout"),
         "seconds of stillness before the scene counts as still, {range}\n(default 3)",
         kVideo},
        {"--logo", "FILE", {}, {}, "the logo picture for --idle-logo (default: the built-in logo)", kVideo},
        {"--timings", "", {}, {}, "print the time spent decoding, making the output and encoding", kVideo},
        {"--to-camera",
         "DEVICE",
         {},
         {},
         "also send the output, at the input's pace, to the virtual camera DEVICE\n(a v4l2loopback "
         "/dev/videoN); OUTPUT.avi may then be left out (default: none)",
         kVideo},

        {"--all", "", {}, {}, "also the encoders left out on this machine, with the reason", {"codecs"}},
    };
}

// Looks only at the commands the row itself names. The usage line and the help rely on this to
// leave inherited options out; findOption adds the base command's rows itself.
bool takes(const CliOption& o, std::string_view command) {
    return std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// The words apart by `between`, the last two by `last`: "a, b or c", "a|b|c".
std::string joined(const std::vector<std::string>& words, const char* between, const char* last) {
    std::string s;
    // The separator goes in front of each word but the first. The test for the first word comes
    // before the one for the last, so a single word gets no separator; "none", "dynamic", "static"
    // with ", " and " or " give "none, dynamic or static". No words give an empty string.
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return s;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement may contain what it replaces.
    // optionsHelp needs this when it turns "\n" into "\n" and spaces; searching again from the
    // same place would never end. `from` must not be empty, since an empty text is found
    // everywhere.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Where the help texts begin, and the indent of their further lines.
constexpr std::size_t kHelpColumn = 25;

}  // namespace

const std::vector<CliOption>& cliOptions() {
    // Built at the first call and kept until the program ends, so the pointers findOption hands
    // out stay valid. If makeTable throws, the table counts as not built and the next call tries
    // again.
    static const std::vector<CliOption> table = makeTable();
    return table;
}

std::string_view baseCommand(std::string_view command) {
    return command == "video" ? "mosaic" : "";
}

const CliOption* findOption(std::string_view command, std::string_view name) {
    const std::string_view base = baseCommand(command);
    // The first matching row wins, so one name may have two rows only if no command can reach
    // both. For video and "--tiles", the row names only mosaic and matches through the base; for
    // mosaic and "--codec" nothing matches, as the base works in one direction only.
    for (const CliOption& o : cliOptions())
        if (o.name == name && (takes(o, command) || (!base.empty() && takes(o, base)))) return &o;
    return nullptr;
}

void checkOptionValue(const CliOption& option, const std::string& value) {
    // Choices are compared exactly, upper and lower case included, and settle the matter: a range
    // in the same row would not be looked at.
    if (!option.choices.empty()) {
        if (std::find(option.choices.begin(), option.choices.end(), value) == option.choices.end())
            throw UsageError(option.name + " must be " + joined(option.choices, ", ", " or "));
        return;
    }
    // With neither choices nor a range any text passes, even an empty one; names, paths and codec
    // codes are left to the code that uses them.
    if (!option.range) return;
    const NumberRange& r = *option.range;
    // Text that is not a whole number ends here, with parseNumber's usage error naming the option.
    const long long n = parseNumber(value, option.name);
    // Steps count from low, not from zero: with 8 to 40 in steps of 4, 18 leaves (18 - 8) % 4 = 2
    // and is refused. The bounds are tested first, so the remainder is taken only of a number
    // within the range. The message ends with high, so high should itself lie on a step.
    if (r.step > 1 && (n < r.low || n > r.high || (n - r.low) % r.step != 0))
        throw UsageError(option.name + " must be one of " + std::to_string(r.low) + ", " +
                         std::to_string(r.low + r.step) + ", ..., " + std::to_string(r.high));
    if (n < r.low || n > r.high)
        throw UsageError(option.name + " must lie between " + std::to_string(r.low) + " and " +
                         std::to_string(r.high));
}

std::string usageLine(std::string_view command, std::string_view arguments) {
    std::string line(arguments);
    // Puts a space before the bracket only when something already stands on the line, so a command
    // without arguments of its own does not begin with a blank.
    const auto add = [&line](const std::string& part) { line += (line.empty() ? "[" : " [") + part + "]"; };
    if (const std::string_view base = baseCommand(command); !base.empty())
        add(std::string(base) + " options");
    for (const CliOption& o : cliOptions()) {
        if (!takes(o, command)) continue;
        std::string part = o.name;
        // The choices take the place of the value's name: --ratio shows as "[--ratio
        // source|16:9|16:10|4:3]", not "[--ratio R]". A flag has neither and shows its name alone.
        if (!o.choices.empty())
            part += " " + joined(o.choices, "|", "|");
        else if (!o.value.empty())
            part += " " + o.value;
        add(part);
    }
    return line;
}

std::string optionsHelp(std::string_view command) {
    std::string text;
    for (const CliOption& o : cliOptions()) {
        if (!takes(o, command)) continue;
        // A copy, because the placeholders are filled in below and the table is shared by all
        // callers.
        std::string help = o.help;
        if (o.range) replaceAll(help, "{range}", rangeText(*o.range));
        replaceAll(help, "{choices}", joined(o.choices, ", ", " or "));
        // Comes after the placeholders, so that a line break brought in by their text would be
        // indented too.
        replaceAll(help, "\n", "\n" + std::string(kHelpColumn, ' '));
        std::string head = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
        // At least two spaces must part the name from its help. "  --motion-threshold P" has 22
        // characters and is padded to 25; "  --library NAME|PATH.lib" already has 25, so its help
        // starts on the next line, at the same column.
        if (head.size() + 2 > kHelpColumn)
            head += "\n" + std::string(kHelpColumn, ' ');
        else
            head.resize(kHelpColumn, ' ');
        text += head + help + "\n";
    }
    // Tested before the heading is added, so a command that no row names gets no bare "options:".
    if (text.empty()) return text;
    const std::string_view base = baseCommand(command);
    // Inherited options are only pointed to, not repeated: for video the heading reads "options
    // (and every option of mosaic):", followed by video's own rows.
    return "\noptions" + (base.empty() ? std::string() : " (and every option of " + std::string(base) + ")") +
           ":\n" + text;
}

}  // namespace vorlind::cli
