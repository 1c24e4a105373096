// The option table: every row is parsed, checked and listed for each command that takes it, with no
// code of its own besides the table.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/frame_options.h"
#include "cli/option_table.h"
#include "cli/options.h"

namespace vorlind::cli {
namespace {

// The message of the usage error that parsing `args` for `command` and reading `name` gives; empty
// when there is none.
std::string refusal(const std::string& command, const std::vector<std::string>& args,
                    const std::string& name) {
    try {
        const Args a(args, command);
        const CliOption* o = findOption(command, name);
        if (o != nullptr && o->value.empty())
            a.flag(name);
        else
            a.option(name);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

// Every command that takes the row: its own, and those whose base command is one of them.
std::vector<std::string> commandsTaking(const CliOption& o) {
    std::vector<std::string> all = o.commands;
    for (const std::string& c : o.commands)
        if (c == baseCommand("video")) all.push_back("video");
    return all;
}

TEST(OptionTable, EveryRowParsesChecksItsValueAndIsListed) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const CliOption& o : cliOptions()) {
        ASSERT_FALSE(o.commands.empty()) << o.name;
        // Listed in the usage line and the help of the commands it names, with the range or the
        // choices written out.
        for (const std::string& command : o.commands) {
            SCOPED_TRACE(command + " " + o.name);
            const std::string help = optionsHelp(command);
            EXPECT_NE(usageLine(command, "").find("[" + o.name), std::string::npos);
            const auto at = help.find("\n  " + o.name + (o.value.empty() ? "" : " " + o.value));
            ASSERT_NE(at, std::string::npos) << help;
            const std::string entry = help.substr(at, help.find("\n  -", at + 1) - at);
            EXPECT_EQ(entry.find('{'), std::string::npos) << entry;
            if (o.range) {
                EXPECT_NE(entry.find(std::to_string(o.range->low) + " to " + std::to_string(o.range->high)),
                          std::string::npos)
                    << entry;
            }
            for (const std::string& choice : o.choices)
                EXPECT_NE(entry.find(choice), std::string::npos) << entry;
        }
        // Parsed and checked by every command that takes it.
        for (const std::string& command : commandsTaking(o)) {
            SCOPED_TRACE(command + " " + o.name);
            EXPECT_TRUE(seen.insert({command, o.name}).second) << "a second row of the same name";
            EXPECT_EQ(findOption(command, o.name), &o);
            if (o.value.empty()) {
                EXPECT_TRUE(Args({o.name}, command).flag(o.name));
                EXPECT_FALSE(Args({}, command).flag(o.name));
                continue;
            }
            EXPECT_EQ(refusal(command, {o.name}, o.name), o.name + " needs a value");
            EXPECT_FALSE(Args({}, command).option(o.name).has_value());
            if (o.range) {
                const NumberRange r = *o.range;
                const std::string rangeMessage =
                    r.step > 1 ? o.name + " must be one of " + std::to_string(r.low) + ", " +
                                     std::to_string(r.low + r.step) + ", ..., " + std::to_string(r.high)
                               : o.name + " must lie between " + std::to_string(r.low) + " and " +
                                     std::to_string(r.high);
                for (const long long in : {r.low, r.high, r.low + r.step})
                    EXPECT_EQ(Args({o.name, std::to_string(in)}, command).number(o.name, r.low - 1), in);
                for (const long long out : {r.low - 1, r.high + 1, r.step > 1 ? r.low + 1 : r.high + r.step})
                    EXPECT_EQ(refusal(command, {o.name, std::to_string(out)}, o.name), rangeMessage) << out;
                EXPECT_EQ(refusal(command, {o.name, "3x"}, o.name), o.name + " must be a number: 3x");
            } else if (!o.choices.empty()) {
                for (const std::string& choice : o.choices)
                    EXPECT_EQ(Args({o.name, choice}, command).option(o.name), choice);
                const std::string message = refusal(command, {o.name, "bogus"}, o.name);
                EXPECT_EQ(message.rfind(o.name + " must be " + o.choices.front(), 0), 0u) << message;
                EXPECT_NE(message.find(" or " + o.choices.back()), std::string::npos) << message;
            } else {
                EXPECT_EQ(Args({o.name, "any text"}, command).option(o.name), "any text");
            }
        }
    }
}

TEST(OptionTable, OptionsOfOtherCommandsAreUnknown) {
    EXPECT_EQ(refusal("mosaic", {"--sharpen", "3"}, "--tiles"), "unknown option --sharpen");
    EXPECT_EQ(refusal("mosaic", {"--motion", "dynamic"}, "--tiles"), "unknown option --motion");
    EXPECT_EQ(refusal("libraries", {"--tiles", "20"}, "--data-folder"), "unknown option --tiles");
    // The last value given counts; the words that are no option are the positional arguments.
    const Args a({"in.png", "--tiles", "20", "out.png", "--tiles", "30", "--detail"}, "video");
    EXPECT_EQ(a.number("--tiles", 0), 30);
    EXPECT_EQ(a.positional, (std::vector<std::string>{"in.png", "out.png"}));
    EXPECT_TRUE(a.flag("--detail"));
}

// The output types' names come from the output type table, each giving its own type.
TEST(OptionTable, EveryOutputTypeIsTakenByItsName) {
    const CliOption* o = findOption("mosaic", "--output-type");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->choices.size(), std::size(kOutputTypes));
    for (const OutputTypeName& t : kOutputTypes) {
        const FrameOptions f = parseFrameOptions(Args({"--output-type", t.cliName}, "mosaic"));
        EXPECT_EQ(f.params.outputType, t.type) << t.cliName;
    }
}

// The usage line shows a base command's options as one word, and choices in place of the value's name.
TEST(OptionTable, UsageLineListsTheCommandsOwnOptions) {
    const std::string video = usageLine("video", "INPUT OUTPUT.avi");
    EXPECT_EQ(video.rfind("INPUT OUTPUT.avi [mosaic options] [--codec CODE]", 0), 0u) << video;
    EXPECT_NE(video.find("[--motion none|dynamic|static]"), std::string::npos) << video;
    EXPECT_EQ(video.find("--tiles"), std::string::npos) << video;
    EXPECT_EQ(usageLine("libraries", ""), "[--data-folder DIR]");
    EXPECT_EQ(usageLine("cameras", ""), "");
    EXPECT_EQ(optionsHelp("cameras"), "");
}

}  // namespace
}  // namespace vorlind::cli
