// The settings file on its own: numbers as the file holds them, defaults, the layout of a new file,
// keys that keep their places in an existing one, long texts and a failed write.
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "app/data_folder.h"
#include "libraries/settings_file.h"
#include "mosaic/error.h"

using vorlind::StoredSettings;

namespace {

// Writes the settings file; the failure's text, nothing when it was written.
std::optional<std::string> writeSettings(const std::string& file, const StoredSettings& s) {
    try {
        vorlind::writeSettingsFile(file, s);
    } catch (const vorlind::FileError& e) {
        return e.what();
    }
    return std::nullopt;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path dirPath(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.path().toStdString());
}

void spit(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT
  private slots:
    void parsesIntegers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "40" << true << 40;
        QTest::newRow("negative") << "-1" << true << -1;
        QTest::newRow("plus sign") << "+7" << true << 7;
        QTest::newRow("blanks around") << "  12 " << true << 12;
        QTest::newRow("hexadecimal") << "0x1E" << true << 30;
        QTest::newRow("hexadecimal upper prefix") << "0XfF" << true << 255;
        QTest::newRow("word") << "yes" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("trailing letters") << "12px" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("far too large") << "99999999999999999999999" << false << 0;
    }
    void parsesIntegers() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = vorlind::parseSettingsInteger(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (valid) QCOMPARE(*parsed, value);
    }

    void missingFileGivesDefaults() {
        QTemporaryDir dir;
        const auto s = vorlind::readSettingsFile(dirPath(dir) / "none.ini", "/data");
        QCOMPARE(s, vorlind::defaultSettings("/data"));
        QCOMPARE(s.logo, std::string("/data/Resources/Logo.jpg"));
        QCOMPARE(s.movie, std::string("/data/Resources/Movie.wmv"));
        QCOMPARE(s.basicTileSize, 24);
        QCOMPARE(s.codec, 1);
        QCOMPARE(s.skin, 2);
        QVERIFY(s.hideMouse && s.smooth && !s.mouseInteraction);
    }

    void readsWithoutRegardToCase() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        spit(file, "[SETTINGS]\nquality=12\nFLIPVERTICAL=1\n[files]\nmovie=/x/clip.avi\nLOGO=\n");
        const auto s = vorlind::readSettingsFile(file, "/data");
        QCOMPARE(s.quality, 12);
        QVERIFY(s.flipVertical);
        QCOMPARE(s.movie, std::string("/x/clip.avi"));
        QCOMPARE(s.logo, std::string());  // present but empty: the empty text, not the default
    }

    void readsBadValuesAsDefaults() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        spit(file, "[Settings]\nSmooth=no\nHideMouse=\nQuality=high\nSkin=258\nBlend=0x10\n");
        const auto s = vorlind::readSettingsFile(file, "/data");
        QVERIFY(s.smooth);     // a word: the default (1)
        QVERIFY(s.hideMouse);  // empty: the default (1)
        QCOMPARE(s.quality, 40);
        QCOMPARE(s.skin, 2);  // one byte
        QCOMPARE(s.blend, 16);
    }

    void junkReadsAsDefaults_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("a folder where the file should be") << 0;
        QTest::newRow("a file far too large") << 1;
        QTest::newRow("binary bytes") << 2;
    }
    void junkReadsAsDefaults() {
        QFETCH(int, kind);
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        if (kind == 0) std::filesystem::create_directories(file / "inside");
        if (kind == 1) spit(file, "[Settings]\nQuality=3\n" + std::string(2 << 20, ';'));
        if (kind == 2) spit(file, std::string("\0\xff\xfe[\x01=\n\0\0Quality", 16));
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), vorlind::defaultSettings("/d"));
    }

    void contactAddressesComeOnlyAsWebPagesAndPlainMail_data() {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("readWebsite");
        QTest::addColumn<QString>("readMail");
        QTest::newRow("plain") << "https://shop.example.net/mosaic"
                               << "hello@example.net"
                               << "https://shop.example.net/mosaic"
                               << "hello@example.net";
        QTest::newRow("http, any case") << "HTTP://example.net"
                                        << "a.b@c.example"
                                        << "HTTP://example.net"
                                        << "a.b@c.example";
        QTest::newRow("local file") << "file:///usr/bin/xterm"
                                    << "x@y"
                                    << ""
                                    << "x@y";
        QTest::newRow("other scheme") << "javascript:alert(1)"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("blank inside") << "https://a b"
                                      << "a b@c"
                                      << ""
                                      << "";
        QTest::newRow("mail with its own fields") << "https://"
                                                  << "a@b?attach=/etc/passwd"
                                                  << ""
                                                  << "";
        QTest::newRow("two at signs") << "https://x"
                                      << "a@b@c"
                                      << "https://x"
                                      << "";
        QTest::newRow("no local part") << ""
                                       << "@b"
                                       << ""
                                       << "";
    }
    void contactAddressesComeOnlyAsWebPagesAndPlainMail() {
        QFETCH(QString, website);
        QFETCH(QString, mail);
        QFETCH(QString, readWebsite);
        QFETCH(QString, readMail);
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        spit(file, "[Settings]\nQuality=3\n[Contact]\nWebsite=" + website.toStdString() +
                       "\nMail=" + mail.toStdString() + "\n");
        const StoredSettings s = vorlind::readSettingsFile(file, "/d");
        QCOMPARE(QString::fromStdString(s.website), readWebsite);
        QCOMPARE(QString::fromStdString(s.contactMail), readMail);
        // The exit write keeps the section as the file had it.
        QVERIFY(!writeSettings(file, s));
        QVERIFY(slurp(file).find("Website=" + website.toStdString()) != std::string::npos);
    }

    void newFileHasTheKeysInOrder() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        StoredSettings s = vorlind::defaultSettings("/d");
        s.codec = -1;
        QVERIFY(!writeSettings(file, s));
        const std::string expected =
            "[Settings]\nBasicTileSize=24\nCodec=-1\nPriority=2\nNumberOfTiles=36\nDynamicMotion=90\n"
            "StaticMotion=20\nQuality=40\nDistance=4\nBlend=0\nSkin=2\nFlipHorizontal=0\nFlipvertical=0\n"
            "MouseInteraction=0\nHideMouse=1\nSmooth=1\nDetailMatching=0\nRepeatDistance=0\nMaxUses=0\n["
            "Files]\nLogo=/d/"
            "Resources/"
            "Logo.jpg\n"
            "Movie=/d/Resources/Movie.wmv\n";
        // Blank lines between sections are the writer's choice.
        QString text = QString::fromStdString(slurp(file));
        while (text.contains("\n\n")) text.replace("\n\n", "\n");
        QCOMPARE(text, QString::fromStdString(expected));
    }

    // DetailMatching came after the others: an older file has no such key and reads as off; the key
    // then goes to the end of section Settings, where older versions, which ignore it, keep it.
    void detailMatchingIsAddedAtTheEndOfItsSection() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        const std::string older =
            "[Settings]\nBasicTileSize=24\nCodec=1\nPriority=2\nNumberOfTiles=36\nDynamicMotion=90\n"
            "StaticMotion=20\nQuality=40\nDistance=4\nBlend=0\nSkin=2\nFlipHorizontal=0\nFlipvertical=0\n"
            "MouseInteraction=0\nHideMouse=1\nSmooth=0\n\n[Files]\nLogo=/l.jpg\nMovie=/m.wmv\n";
        spit(file, older);
        StoredSettings s = vorlind::readSettingsFile(file, "/d");
        QVERIFY(!s.detailMatching);
        QVERIFY(!s.smooth);
        s.detailMatching = true;
        QVERIFY(!writeSettings(file, s));
        const std::string text = slurp(file);
        QVERIFY2(text.find("Smooth=0\nDetailMatching=1\n") != std::string::npos, text.c_str());
        QVERIFY(text.find("DetailMatching") < text.find("[Files]"));
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), s);
        s.detailMatching = false;
        QVERIFY(!writeSettings(file, s));
        QVERIFY(slurp(file).find("Smooth=0\nDetailMatching=0\n") != std::string::npos);
        QVERIFY(!vorlind::readSettingsFile(file, "/d").detailMatching);
    }

    void existingFileKeepsItsOrderAndOtherKeys() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        spit(file, "[Files]\nmovie=/old.wmv\n[Settings]\nextra=keep me\nquality=3\n");
        StoredSettings s = vorlind::defaultSettings("/d");
        s.quality = 33;
        s.movie = "/new.wmv";
        QVERIFY(!writeSettings(file, s));
        const std::string text = slurp(file);
        QVERIFY(text.find("[Files]") < text.find("[Settings]"));
        QVERIFY(text.find("movie=/new.wmv") != std::string::npos);
        QVERIFY(text.find("extra=keep me") < text.find("quality=33"));
        QVERIFY(text.find("Quality=") == std::string::npos);  // no second key in another case
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), s);
    }

    void textsAreKeptUpTo2047Characters() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        StoredSettings s = vorlind::defaultSettings("/d");
        s.logo = std::string(3000, 'a');
        s.movie = "/videos/a b;c=d.wmv";
        QVERIFY(!writeSettings(file, s));
        const auto back = vorlind::readSettingsFile(file, "/d");
        QCOMPARE(back.logo, std::string(2047, 'a'));
        QCOMPARE(back.movie, s.movie);

        // A line break in a text cannot smuggle a key into the file.
        s.logo = "/a.jpg\r\n[Settings]\nQuality=3";
        QVERIFY(!writeSettings(file, s));
        QCOMPARE(vorlind::readSettingsFile(file, "/d").logo, std::string("/a.jpg"));
        QCOMPARE(vorlind::readSettingsFile(file, "/d").quality, 40);

        spit(file, "[Files]\nLogo=" + std::string(2100, 'b') + "\n");
        QCOMPARE(vorlind::readSettingsFile(file, "/d").logo, std::string(2047, 'b'));
    }

    void failedWriteReportsAndLeavesNothing() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "Settings" / "VRL.ini";  // no Settings folder
        const auto error = writeSettings(file, vorlind::defaultSettings("/d"));
        QVERIFY(error);
        // The message names the file and the system's reason.
        const QString text = QString::fromStdString(*error);
        QVERIFY2(text.startsWith("Unable to write to " + QString::fromStdString(file.string()) + " ("),
                 qPrintable(text));
        QVERIFY2(text.contains(std::strerror(ENOENT)), qPrintable(text));
        QVERIFY(!std::filesystem::exists(file.parent_path()));
    }

    void failedRenameLeavesNoTemporaryFile() {
        QTemporaryDir dir;
        // A folder with content where the file should be: the rename over it fails.
        const auto file = dirPath(dir) / "VRL.ini";
        std::filesystem::create_directories(file / "inside");
        QVERIFY(writeSettings(file, vorlind::defaultSettings("/d")));
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dirPath(dir))) ++entries;
        QCOMPARE(entries, 1);
        QVERIFY(std::filesystem::is_directory(file / "inside"));
    }

    void exitWriteKilledLeavesTheOldOrTheNewFile() {
        // In memory when possible: the flush then costs nothing, and a kill acts the same anywhere.
        const QString parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : QDir::tempPath();
        QTemporaryDir dir(parent + "/vorlind-XXXXXX");
        QVERIFY(dir.isValid());
        const std::string data = dir.path().toStdString();
        std::filesystem::create_directories(data + "/Settings");
        const auto file = vorlind::settingsFilePath(data);

        StoredSettings before = vorlind::defaultSettings(data);
        before.quality = 11;
        before.skin = 7;
        StoredSettings after = before;
        after.basicTileSize = 48;
        after.numberOfTiles = 60;
        after.blend = 35;
        after.logo = "/pictures/" + std::string(600, 'l') + ".jpg";
        after.movie = "/videos/" + std::string(600, 'm') + ".avi";
        after.flipVertical = true;
        after.smooth = false;
        QVERIFY(!writeSettings(file, before));
        const std::string oldText = slurp(file);
        QVERIFY(!writeSettings(file, after));
        const std::string newText = slurp(file);
        QVERIFY(oldText != newText);

        // The exit write in a child process, killed after `delay` microseconds (never when negative).
        const auto exitWrite = [&](long delay) {
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(writeSettings(file, after) ? 1 : 0);
            if (delay >= 0) {
                ::usleep(static_cast<useconds_t>(delay));
                ::kill(pid, SIGKILL);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            return status;
        };
        QVERIFY(!writeSettings(file, before));
        QCOMPARE(slurp(file), oldText);
        // How long a whole exit write takes here, fork included (the longest of three): the kills are
        // spread over twice that.
        long whole = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const int status = exitWrite(-1);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            whole = std::max<long>(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        }
        std::mt19937 random(3);
        std::uniform_int_distribution<long> delay(0, whole * 2);
        int becameNew = 0;
        for (int i = 0; i < 200; ++i) {
            QVERIFY(!writeSettings(file, before));
            exitWrite(delay(random));
            const std::string text = slurp(file);
            QVERIFY2(text == oldText || text == newText, ("run " + std::to_string(i)).c_str());
            const StoredSettings read = vorlind::readSettingsFile(file, data);
            QCOMPARE(read, text == oldText ? before : after);
            if (text == newText) ++becameNew;
        }
        QVERIFY(becameNew > 0);

        // A write stopped part way, by a file size limit standing for a full disk: reported, and the
        // old file stays.
        QVERIFY(!writeSettings(file, before));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const auto error = writeSettings(file, after);
            ::_exit(error && error->rfind("Unable to write to " + file + " (", 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(slurp(file), oldText);

        // The next start removes the temporary files the kills left, and only those.
        QVERIFY(!vorlind::app::layDownDataFolder(data));
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(data + "/Settings"))
            names.push_back(e.path().filename().string());
        QCOMPARE(names, std::vector<std::string>{"VRL.ini"});
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settings_file_test.moc"
