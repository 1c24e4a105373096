// The program's folders from the environment, the first-start laying down of DataFolder, and the
// private working folder.
#include "libraries/folders.h"
#include "libraries/package_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace vorlind {
namespace {

// Sets (or unsets) environment variables for one test and restores them afterwards.
class EnvGuard {
  public:
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Folders, DataFolderFollowsXdgDataHome) {
    EnvGuard env;
    env.set("HOME", "/home/ann");
    struct Case {
        std::optional<std::string> xdg;
        const char* expected;
    };
    for (const Case& c :
         {Case{"/srv/data", "/srv/data/BRK/Vorlind"}, Case{"/srv/data/", "/srv/data/BRK/Vorlind"},
          Case{std::nullopt, "/home/ann/.local/share/BRK/Vorlind"},
          Case{"", "/home/ann/.local/share/BRK/Vorlind"},
          Case{"relative/path", "/home/ann/.local/share/BRK/Vorlind"}}) {
        env.set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(defaultDataFolder(), c.expected) << c.xdg.value_or("(unset)");
    }
}

// The one cache folder rule, also where the library packages are kept.
TEST(Folders, CacheFolderFollowsXdgCacheHomeElseTheHomesDotCache) {
    EnvGuard env;
    struct Case {
        std::optional<std::string> xdg;
        const char* home;
        const char* expected;
    };
    for (const Case& c :
         {Case{"/srv/cache", "/home/ann", "/srv/cache"}, Case{"/srv/cache//", "/home/ann", "/srv/cache"},
          Case{std::nullopt, "/home/ann", "/home/ann/.cache"}, Case{"", "/home/ann/", "/home/ann/.cache"},
          Case{"relative/cache", "/home/ann", "/home/ann/.cache"},
          Case{"/srv/cache", "relative/home", "/srv/cache"}, Case{std::nullopt, "relative/home", ""}}) {
        env.set("XDG_CACHE_HOME", c.xdg);
        env.set("HOME", c.home);
        SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home);
        EXPECT_EQ(userCacheFolder(), c.expected);
        EXPECT_EQ(packageCacheFolder(), *c.expected ? std::string(c.expected) + "/vorlind/libraries" : "");
    }
}

TEST(Folders, TempFolderTakesTempThenTmpdirThenSlashTmp) {
    EnvGuard env;
    struct Case {
        std::optional<std::string> temp, tmpdir;
        const char* expected;
    };
    for (const Case& c : {Case{"/a/", "/b", "/a"}, Case{std::nullopt, "/b//", "/b"}, Case{"", "/b", "/b"},
                          Case{std::nullopt, std::nullopt, "/tmp"}}) {
        env.set("TEMP", c.temp);
        env.set("TMPDIR", c.tmpdir);
        EXPECT_EQ(defaultTempFolder(), c.expected);
    }
}

// The user's pictures folder as the desktop's file dialogs find it: user-dirs.dirs read as the shell
// reads it (the last line of a key wins), the home folder for a named folder that does not exist.
TEST(Folders, RecordingFolderIsTheUsersPicturesFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;     // made in the home folder
        std::optional<std::string> userDirs;  // ~/.config/user-dirs.dirs; "~" stands for the home folder
        std::string expected;                 // "~" stands for the home folder
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt, "~"},
        {"the standard name", {"Pictures"}, std::nullopt, "~/Pictures"},
        {"named", {"Pictures", "Bilder"}, "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
        {"unquoted, CRLF", {"Bilder"}, "XDG_PICTURES_DIR=$HOME/Bilder\r\n", "~/Bilder"},
        {"absolute, trailing slash",
         {"media/photos"},
         "XDG_PICTURES_DIR=\"~/media/photos/\"\n",
         "~/media/photos"},
        {"the last line wins",
         {"A", "B"},
         "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n",
         "~/B"},
        {"named but missing", {"Pictures"}, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~"},
        {"empty", {"Pictures"}, "XDG_PICTURES_DIR=\"\"\n", "~"},
        {"the home folder", {"Pictures"}, "XDG_PICTURES_DIR=\"$HOME/\"\n", "~"},
        {"relative: passed over", {"Pictures", "Bilder"}, "XDG_PICTURES_DIR=\"Bilder\"\n", "~/Pictures"},
        {"another key", {"Pictures", "Desktop"}, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Pictures"},
    };
    const auto expand = [](std::string text, const std::string& home) {
        for (std::size_t at = text.find('~'); at != std::string::npos; at = text.find('~', at + home.size()))
            text.replace(at, 1, home);
        return text;
    };
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", std::nullopt);
    for (const Case& c : cases) {
        test::TempDir home;
        env.set("HOME", home.str());
        for (const std::string& folder : c.folders) fs::create_directories(home / folder);
        if (c.userDirs) {
            fs::create_directory(home / ".config");
            std::ofstream(home / ".config/user-dirs.dirs") << expand(*c.userDirs, home.str());
        }
        EXPECT_EQ(defaultRecordingFolder(), expand(c.expected, home.str())) << c.what;
    }
}

TEST(Folders, UserFolderReadsItsOwnKeyFromTheConfigFolder) {
    test::TempDir home;
    EnvGuard env;
    env.set("HOME", home.str());
    fs::create_directories(home / "cfg");
    fs::create_directories(home / "Filme");
    fs::create_directories(home / "Bilder");
    std::ofstream(home / "cfg/user-dirs.dirs")
        << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    env.set("XDG_CONFIG_HOME", home / "cfg");
    EXPECT_EQ(userFolder("VIDEOS", "Videos"), home / "Filme");
    EXPECT_EQ(userFolder("PICTURES", "Pictures"), home / "Bilder");
    // A relative XDG_CONFIG_HOME is ignored: ~/.config, which has no user-dirs.dirs.
    env.set("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(userFolder("VIDEOS", "Videos"), home.str());
}

// The resources are found from the program's own folder: an installed layout first, then the marker
// of a build folder at or above it; a marker naming a folder that is gone (the tree was moved) is
// passed over.
TEST(Folders, ResourcesAreFoundBesideTheProgramOrThroughTheBuildTreeMarker) {
    test::TempDir temp;
    const fs::path root = temp.str();
    const fs::path tree = root / "src/resources";
    fs::create_directories(tree);
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "prefix/share/vorlind");
    fs::create_directories(root / "build/tests/app");
    fs::create_directories(root / "build/stage/bin");  // installed inside a build folder
    fs::create_directories(root / "build/stage/share/vorlind");
    std::ofstream(root / "build" / kBuildTreeMarker) << tree.string() << "\n";
    fs::create_directories(root / "moved/cli");
    std::ofstream(root / "moved" / kBuildTreeMarker) << (root / "gone/resources").string() << "\n";
    fs::create_directories(root / "copy");

    struct Case {
        const char* programFolder;
        fs::path expected;
    };
    for (const Case& c : {
             Case{"prefix/bin", root / "prefix/bin/../share/vorlind"},
             Case{"build/cli", tree},
             Case{"build/tests/app", tree},
             Case{"build", tree},
             Case{"build/stage/bin", root / "build/stage/bin/../share/vorlind"},
             Case{"moved/cli", root / "moved/cli/../share/vorlind"},
             Case{"copy", root / "copy/../share/vorlind"},
         }) {
        EXPECT_EQ(findResourceFolder((root / c.programFolder).string()), c.expected.string())
            << c.programFolder;
    }
}

TEST(Folders, FirstStartLaysDownTheDataFolderWithWhateverResourcesExist) {
    test::TempDir root;
    fs::create_directory(root / "res");
    test::writeBytes(root / "res/logo.jpg", {1, 2, 3});
    const std::string data = root / "share/BRK/Vorlind";

    EXPECT_TRUE(layDownDataFolder(data, root / "res"));
    EXPECT_EQ(test::folderEntries(data), (std::vector<std::string>{"Data", "Resources", "Settings"}));
    // The movie is missing from the resources: skipped without complaint.
    EXPECT_EQ(test::folderEntries(data + "/Resources"), (std::vector<std::string>{"Logo.jpg"}));
    EXPECT_EQ(test::fileBytes(data + "/Resources/Logo.jpg"), (std::vector<std::uint8_t>{1, 2, 3}));
    // No staging folder is left beside it.
    EXPECT_EQ(test::folderEntries(root / "share/BRK"), (std::vector<std::string>{"Vorlind"}));

    // The folder is readable by its owner's other tools, not private like a temporary folder.
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(st.st_mode & 0700, 0700u);
}

// A data folder that exists (a settings file written by hand before the first start made it) gets
// back a missing Data or Resources folder; what is there is never touched, and a removed Settings
// folder stays missing.
TEST(Folders, AnExistingDataFolderGetsBackItsMissingDataAndResources) {
    test::TempDir root;
    fs::create_directory(root / "res");
    test::writeBytes(root / "res/logo.jpg", {1});
    test::writeBytes(root / "res/movie.wmv", {2});
    const std::string data = root / "Vorlind";
    fs::create_directories(data + "/Settings");
    test::writeBytes(data + "/Settings/VRL.ini", {'x'});
    EXPECT_FALSE(layDownDataFolder(data, root / "res"));
    EXPECT_EQ(test::folderEntries(data), (std::vector<std::string>{"Data", "Resources", "Settings"}));
    EXPECT_EQ(test::folderEntries(data + "/Resources"), (std::vector<std::string>{"Logo.jpg", "Movie.wmv"}));
    EXPECT_EQ(test::fileBytes(data + "/Resources/Movie.wmv"), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(test::folderEntries(data + "/Settings"), (std::vector<std::string>{"VRL.ini"}));

    // The user's own logo stays, and no movie is added to a Resources folder that is there.
    fs::remove_all(data + "/Settings");
    fs::remove(data + "/Resources/Movie.wmv");
    test::writeBytes(data + "/Resources/Logo.jpg", {9});
    test::writeBytes(data + "/Data/Faces.lib", {7});
    EXPECT_FALSE(layDownDataFolder(data, root / "res"));
    EXPECT_EQ(test::folderEntries(data), (std::vector<std::string>{"Data", "Resources"}));
    EXPECT_EQ(test::folderEntries(data + "/Resources"), (std::vector<std::string>{"Logo.jpg"}));
    EXPECT_EQ(test::fileBytes(data + "/Resources/Logo.jpg"), (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(test::folderEntries(data + "/Data"), (std::vector<std::string>{"Faces.lib"}));

    // A file where a folder should be is left alone too.
    fs::remove_all(data + "/Data");
    test::writeBytes(data + "/Data", {5});
    EXPECT_FALSE(layDownDataFolder(data, root / "res"));
    EXPECT_TRUE(fs::is_regular_file(data + "/Data"));
}

// A Resources folder staged while the data folder existed, by a start killed before it finished.
TEST(Folders, AKilledStartsStagedResourcesAreRemovedOnceResourcesExist) {
    test::TempDir root;
    const std::string data = root / "Vorlind";
    fs::create_directories(data + "/Resources.new-Ab12Cd");
    test::writeBytes(data + "/Resources.new-Ab12Cd/Movie.wmv", {1});
    fs::create_directories(root / "res");
    EXPECT_FALSE(layDownDataFolder(data, root / "res"));
    EXPECT_EQ(removeStaleWorkingFiles(data), 1);
    EXPECT_EQ(test::folderEntries(data), (std::vector<std::string>{"Data", "Resources"}));
}

TEST(Folders, AKilledFirstStartsStagingFolderIsRemovedOnceTheDataFolderExists) {
    test::TempDir root;
    const std::string data = root / "Vorlind";
    // What a first start killed while copying left beside the folder, and names that are not that.
    fs::create_directories(root / "Vorlind.new-Ab12Cd/Resources");
    test::writeBytes(root / "Vorlind.new-Ab12Cd/Resources/Movie.wmv", {1, 2});
    const std::vector<std::string> kept = {"Other.new-Ab12Cd", "Vorlind.new-Ab12C", "Vorlind.new-Ab12Cd7",
                                           "Vorlind.new-Ab_2Cd", "Vorlind.old-Ab12Cd"};
    for (const auto& name : kept) fs::create_directory(root / name);
    test::writeBytes(root / "Vorlind.new-File00", {1});  // a file of that name is not ours
    fs::create_directory(root / "elsewhere");
    test::writeBytes(root / "elsewhere/keep.jpg", {3});
    fs::create_directory_symlink(root / "elsewhere", root / "Vorlind.new-Link00");

    // While there is no data folder a first start may be under way: its staging folder stays.
    EXPECT_EQ(removeStaleWorkingFiles(data), 0);
    EXPECT_TRUE(fs::exists(root / "Vorlind.new-Ab12Cd/Resources/Movie.wmv"));

    fs::create_directories(root / "res");
    ASSERT_TRUE(layDownDataFolder(data, root / "res"));
    EXPECT_EQ(removeStaleWorkingFiles(data + "/"), 1);
    EXPECT_FALSE(fs::exists(root / "Vorlind.new-Ab12Cd"));
    for (const auto& name : kept) EXPECT_TRUE(fs::is_directory(root / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(root / "Vorlind.new-File00"));
    EXPECT_TRUE(fs::is_symlink(root / "Vorlind.new-Link00"));
    EXPECT_TRUE(fs::exists(root / "elsewhere/keep.jpg"));
    EXPECT_EQ(test::folderEntries(data), (std::vector<std::string>{"Data", "Resources", "Settings"}));
}

TEST(Folders, LayingDownFailsCleanlyWhereNothingCanBeCreated) {
    test::TempDir root;
    test::writeBytes(root / "file", {0});
    EXPECT_THROW(layDownDataFolder(root / "file/BRK/Vorlind", root.str()), std::runtime_error);
}

TEST(PrivateTempFolder, IsOwnerOnlyUniqueAndRemovedWithItsContents) {
    test::TempDir parent;
    std::string seen;
    {
        PrivateTempFolder a(parent.str());
        PrivateTempFolder b(parent.str());
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(fs::path(a.path()).parent_path(), parent.path());
        struct stat st {};
        ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        test::writeBytes(a.path() + "/library.bmp", {1, 2});
        seen = a.path();
    }
    EXPECT_FALSE(fs::exists(seen));
    EXPECT_TRUE(test::folderEntries(parent.str()).empty());
}

}  // namespace
}  // namespace vorlind
