// Every "--name" option of every command, in one table: what it takes, the range or the choices of its
// value, and its help text. Args reads it to parse and check a command line, and the usage lines and
// the help of the commands are printed from it, so that a new row is parsed, checked and listed
// without any other edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlind::cli {

// A whole number from low to high, in steps of `step` counted from low.
struct NumberRange {
    long long low = 0, high = 0, step = 1;
};

struct CliOption {
    std::string name;                  // "--tiles"
    std::string value;                 // the value's name in the help ("N"); empty for a flag
    std::vector<std::string> choices;  // the only values taken, shown in the usage line; empty: any
    std::optional<NumberRange> range;  // the value is a whole number in this range
    // The help text after the name, its lines apart by '\n'; "{range}" stands for the range ("0 to 50"),
    // "{choices}" for the choices ("cw or ccw").
    std::string help;
    std::vector<std::string> commands;  // the commands that take it
};

const std::vector<CliOption>& cliOptions();

// The command whose options `command` takes as well as its own (video takes those of mosaic); empty
// for none.
std::string_view baseCommand(std::string_view command);

// The row of `name` when `command` takes it (as its own or through its base command), else null.
const CliOption* findOption(std::string_view command, std::string_view name);

// Checks a value given for `option`: a choice, or a whole number in the range. Throws UsageError
// ("--ratio must be source, 16:9, 16:10 or 4:3", "--tiles must lie between 12 and 160", ...).
void checkOptionValue(const CliOption& option, const std::string& value);

// "[--name VALUE]" for each option of the command, its base command's as "[mosaic options]"; after the
// command's own arguments (`arguments`, may be empty).
std::string usageLine(std::string_view command, std::string_view arguments);

// The options part of the command's help: "options:" and a line or more for each option; empty for a
// command without options.
std::string optionsHelp(std::string_view command);

}  // namespace vorlind::cli
