// The help of every command, and the manual pages that repeat it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace vorlind {
namespace {

std::string squeezed(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The text a manual page shows: macro lines give their arguments, escapes of dashes, backslashes and
// fonts are resolved, quotes around macro arguments dropped.
std::string manText(const std::string& roff) {
    std::istringstream in(roff);
    std::string line, out;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '.') {
            const auto space = line.find(' ');
            line = space == std::string::npos ? "" : line.substr(space + 1);
            line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        }
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, std::regex(R"(\\e)"), "\\");
        out += line + "\n";
    }
    return out;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A command's help: the description and each option with what is said of it.
struct Help {
    std::string usage, description;
    std::vector<std::pair<std::string, std::string>> options;
};

Help parseHelp(const std::string& text) {
    Help h;
    std::istringstream in(text);
    std::string line;
    std::getline(in, h.usage);
    bool inOptions = false;
    while (std::getline(in, line)) {
        if (line.rfind("options", 0) == 0) {
            inOptions = true;
        } else if (!inOptions) {
            h.description += line + "\n";
        } else if (line.rfind("  -", 0) == 0) {
            const auto end = line.find("  ", 2);
            h.options.emplace_back(squeezed(line.substr(2, end == std::string::npos ? end : end - 2)),
                                   end == std::string::npos ? "" : line.substr(end));
        } else if (!h.options.empty()) {
            h.options.back().second += " " + line;
        }
    }
    return h;
}

std::vector<std::string> commandNames(const std::string& topHelp) {
    std::vector<std::string> names;
    const std::regex entry(R"(\n  ([a-z-]+) )");
    for (auto it = std::sregex_iterator(topHelp.begin(), topHelp.end(), entry); it != std::sregex_iterator();
         ++it)
        names.push_back((*it)[1]);
    return names;
}

class Help_ : public TempDirTest {
  protected:
    // The output of "vorlind-cli ARGS", run once per text for all tests.
    const CliRun& run(const std::string& args) {
        static std::map<std::string, CliRun> seen;
        auto it = seen.find(args);
        if (it == seen.end()) it = seen.emplace(args, cli(args, dir)).first;
        return it->second;
    }
};

// Every command explains itself and every option its usage line names; asking for help runs nothing.
TEST_F(Help_, EveryCommandDescribesItselfAndEachOptionOfItsUsage) {
    const CliRun& top = run("--help");
    ASSERT_EQ(top.status, 0);
    const std::vector<std::string> names = commandNames(top.out);
    ASSERT_GE(names.size(), 7u) << top.out;
    for (const std::string& name : names) {
        const CliRun& r = run(name + " --help");
        EXPECT_EQ(r.status, 0) << name << r.err;
        const Help h = parseHelp(r.out);
        EXPECT_EQ(h.usage.rfind("usage: vorlind-cli " + name, 0), 0u) << name;
        EXPECT_GT(squeezed(h.description).size(), 30u) << name << ":\n" << r.out;
        std::string described = r.out.substr(r.out.find('\n'));
        if (name == "video") described += run("mosaic --help").out;  // "every option of mosaic"
        const std::regex option(R"(--[a-z-]+)");
        for (auto it = std::sregex_iterator(h.usage.begin(), h.usage.end(), option);
             it != std::sregex_iterator(); ++it)
            EXPECT_NE(described.find("  " + it->str()), std::string::npos) << name << " " << it->str();
        for (const auto& [option, text] : h.options) {  // an option with a value says its default
            if (option.find(' ') != std::string::npos) {
                EXPECT_NE(text.find("default"), std::string::npos)
                    << name << " " << option << " has no default";
            }
        }
    }
    // Help is given before the arguments are looked at.
    EXPECT_EQ(cli("mosaic --help --tiles 99", dir).status, 0);
}

// The manual page of vorlind-cli holds each command's description and each option's text, and the
// version that the program prints.
TEST_F(Help_, TheManualPageSaysWhatTheHelpSays) {
    const std::string roff = readText(std::string(VORLIND_SOURCE_DIR) + "/resources/man/vorlind-cli.1");
    ASSERT_FALSE(roff.empty());
    const std::string version = run("--version").out;  // "vorlind-cli 3.0.0.34"
    const std::string th = roff.substr(0, roff.find('\n'));
    EXPECT_NE(
        th.find("Vorlind " + version.substr(version.find(' ') + 1, version.size() - version.find(' ') - 2)),
        std::string::npos)
        << th << " / " << version;

    const std::string man = manText(roff);
    for (const std::string& name : commandNames(run("--help").out)) {
        const auto at = man.find("\n" + name + "\n");
        ASSERT_NE(at, std::string::npos) << "no section for " << name;
        const auto next = man.find("\nvorlind-cli ", man.find("\nvorlind-cli ", at) + 1);
        const std::string section = squeezed(man.substr(at, next == std::string::npos ? next : next - at));
        const Help h = parseHelp(run(name + " --help").out);
        EXPECT_NE(section.find(squeezed(h.description)), std::string::npos) << name << ": " << section;
        for (const auto& [option, text] : h.options) {
            EXPECT_NE(section.find(option + " " + squeezed(text)), std::string::npos)
                << name << " " << option << ": " << section;
        }
    }
}

#ifdef VORLIND_APP
// The window program answers --help and --version without a display and without laying down its data
// folder, and its manual page lists the same options.
TEST_F(Help_, TheWindowProgramAnswersHelpAndVersionWithoutAWindow) {
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= HOME='" + dir.string() +
                            "' XDG_DATA_HOME='" + (dir / "data").string() + "' " VORLIND_APP;
    const std::string out = (dir / "out.txt").string();
    const auto runApp = [&](const std::string& args) {
        const int st = std::system((env + " " + args + " >'" + out + "' 2>&1").c_str());
        return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, readText(out));
    };
    const auto [helpStatus, help] = runApp("--help");
    EXPECT_EQ(helpStatus, 0) << help;
    const auto [versionStatus, version] = runApp("--version");
    EXPECT_EQ(versionStatus, 0) << version;
    // The same build number as vorlind-cli prints.
    EXPECT_EQ(version, "Vorlind " + run("--version").out.substr(std::string("vorlind-cli ").size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));

    const std::string man =
        squeezed(manText(readText(std::string(VORLIND_SOURCE_DIR) + "/resources/man/vorlind.1")));
    EXPECT_NE(man.find(version.substr(0, version.size() - 1)), std::string::npos);
    std::istringstream lines(help);
    std::string line;
    bool options = false;
    while (std::getline(lines, line)) {
        if (line == "Options:") {
            options = true;
        } else if (!options && !line.empty() && line.rfind("Usage:", 0) != 0) {
            EXPECT_NE(man.find(squeezed(line)), std::string::npos) << line;
        } else if (options && !line.empty()) {
            // "  -h, --help     Displays help on commandline options."
            const auto gap = line.find("  ", 2);
            EXPECT_NE(man.find(squeezed(line.substr(2, gap - 2)) + " " + squeezed(line.substr(gap))),
                      std::string::npos)
                << line;
        }
    }
}
#endif

}  // namespace
}  // namespace vorlind
