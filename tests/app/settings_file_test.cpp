// The settings file on its own: numbers as the file holds them, defaults, the layout of a new file,
// keys that keep their places in an existing one, long texts and a failed write.
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // The name of a kept old file, which writeSettingsFile returns, is dropped here; tests that
    // need it call that function themselves. Exceptions other than FileError pass through.
    try {
        vorlind::writeSettingsFile(file, s);
    } catch (const vorlind::FileError& e) {
        return e.what();
    }
    return std::nullopt;
}

// Binary mode brings back NUL bytes and line ends as they are on disk. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path dirPath(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.path().toStdString());
}

// Replaces what the file held. The stream is a temporary, destroyed at the end of the statement,
// so the text is flushed and the file closed before the caller goes on.
void spit(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The names in a folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    // A directory iterator promises no order, so the names are sorted; tests then compare whole
    // lists or rely on "VRL.ini" coming before "VRL.ini.bad-...".
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each test works in a temporary folder of its own: it lays down a file with spit(), reads or
// writes it through the settings functions and looks at the raw bytes with slurp(). Steps that
// need a resource limit, another user or a kill run in a forked child, which reports through its
// exit code.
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
        // 0x1E is 16 + 14 = 30.
        QTest::newRow("hexadecimal") << "0x1E" << true << 30;
        QTest::newRow("hexadecimal upper prefix") << "0XfF" << true << 255;
        QTest::newRow("word") << "yes" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("trailing letters") << "12px" << false << 0;
        // A prefix without digits is no number, rather than 0.
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // The LL suffix makes the literal a long long before the minus applies, and the cast then
        // gives the smallest int.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        // One above the largest int is refused, not wrapped round to a negative number.
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("far too large") << "99999999999999999999999" << false << 0;
    }
    void parsesIntegers() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = vorlind::parseSettingsInteger(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        // The parsed value is there to read only in a valid row; the 0 in the other rows just
        // fills the column.
        if (valid) QCOMPARE(*parsed, value);
    }

    void missingFileGivesDefaults() {
        QTemporaryDir dir;
        // The second argument is the data folder from which the default paths are built; it does
        // not have to exist.
        const auto s = vorlind::readSettingsFile(dirPath(dir) / "none.ini", "/data");
        QCOMPARE(s, vorlind::defaultSettings("/data"));
        // Equality with defaultSettings alone would hold for whatever defaults that function
        // gives, so the literal values are pinned as well.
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
        // Sections and keys come in a case that differs from the one the writer uses for a new
        // file, and the sections still have to be found.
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
        // Skin=258 does not fit in one byte and must read as 2, which is both 258 - 256 and the
        // default. Blend=0x10 shows that the hexadecimal form is accepted in the file too: 16.
        spit(file, "[Settings]\nSmooth=no\nHideMouse=\nQuality=high\nSkin=258\nBlend=0x10\n");
        const auto s = vorlind::readSettingsFile(file, "/data");
        QVERIFY(s.smooth);     // a word: the default (1)
        QVERIFY(s.hideMouse);  // empty: the default (1)
        QCOMPARE(s.quality, 40);
        QCOMPARE(s.skin, 2);  // one byte
        QCOMPARE(s.blend, 16);
    }

    // What cannot be read whole is said, and what can be read is read.
    void oddFilesReadWhatCanBeRead_data() {
        QTest::addColumn<int>("kind");  // 0 the text, 1 a folder, 2 a named pipe, 3 none
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("logo");     // empty: the default
        QTest::addColumn<QString>("problem");  // empty: read whole
        // Built by count, because a "\0" literal appended as a C string would end at once and add
        // nothing.
        const QByteArray nul(1, '\0');
        // A missing file counts as read whole, with the defaults and no problem, unlike a folder
        // or a pipe in its place.
        QTest::newRow("no file") << 3 << QByteArray() << 40 << ""
                                 << "";
        QTest::newRow("a folder where the file should be") << 1 << QByteArray() << 40 << ""
                                                           << "it is a folder";
        QTest::newRow("a named pipe") << 2 << QByteArray() << 40 << ""
                                      << "it is not a regular file";
        // 2 << 20 is 2,097,152, so the comment line is over 2 MiB long. The section after it must
        // still be read, and no problem reported.
        QTest::newRow("a long comment")
            << 0 << "[Settings]\nQuality=3\n;" + QByteArray(2 << 20, ';') + "\n[Files]\nLogo=/l.jpg\n"
            << 3 << "/l.jpg"
            << "";
        // The text up to and including the semicolon takes 42 bytes, the filler 16,777,166 and the
        // line break 1, together 16,777,209. Seven bytes remain below the limit of 16,777,216,
        // just enough for "Logo=/c". That piece of a line must be dropped, or it would replace
        // /l.jpg.
        QTest::newRow("far too large: the first 16 MiB, whole lines only")
            << 0
            << "[Settings]\nQuality=3\n[Files]\nLogo=/l.jpg\n;" + QByteArray((16 << 20) - 50, ';') +
                   "\nLogo=/cut\n"
            << 3 << "/l.jpg"
            << "it is larger than 16 MiB";
        // Quality must read as 3, not 34, and the logo as /l. The section header cut by a NUL does
        // not open section Files, so a good header follows it.
        QTest::newRow("NUL bytes end their line") << 0
                                                  << "[Settings]" + nul + "\nQuality=3" + nul + "4\n[Files" +
                                                         nul + "]\n[Files]\nLogo=/l" + nul + ".jpg\n"
                                                  << 3 << "/l"
                                                  << "it holds NUL bytes";
        // The length is given because the bytes hold NULs: nine bytes before the word and seven in
        // "Quality" make 16.
        QTest::newRow("binary bytes") << 0 << QByteArray("\0\xff\xfe[\x01=\n\0\0Quality", 16) << 40 << ""
                                      << "it holds NUL bytes";
    }
    void oddFilesReadWhatCanBeRead() {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(int, quality);
        QFETCH(QString, logo);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        // Kind 3 matches none of these lines, so nothing is created.
        if (kind == 0) spit(file, text.toStdString());
        if (kind == 1) std::filesystem::create_directories(file / "inside");
        // Opening a pipe for reading normally blocks until somebody writes to it. No one does
        // here, so a reader that simply opened it would hang the test.
        if (kind == 2) QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        const vorlind::SettingsReading r = vorlind::readSettings(file, "/d");
        QCOMPARE(r.settings.quality, quality);
        QCOMPARE(QString::fromStdString(r.settings.logo), logo.isEmpty() ? "/d/Resources/Logo.jpg" : logo);
        QCOMPARE(r.whole, problem.isEmpty());
        QCOMPARE(QString::fromStdString(r.problem), problem);
        // The shorter call must give the same settings, just without the account of what went
        // wrong.
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), r.settings);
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
        // The scheme is matched without regard to case, but the address comes back as it was
        // typed.
        QTest::newRow("http, any case") << "HTTP://example.net"
                                        << "a.b@c.example"
                                        << "HTTP://example.net"
                                        << "a.b@c.example";
        // The mail x@y passes, so a dot in the domain is not required.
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
        // A scheme with nothing after it is no web page. In a mailto link a question mark starts
        // further fields, so a mail address that holds one reads as empty.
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
        // A refused address reads as empty without disturbing the rest; the other one of the pair
        // is judged by itself.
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
        // A negative number has to reach the file with its sign.
        s.codec = -1;
        QVERIFY(!writeSettings(file, s));
        // This text pins the spelling and order of the keys, including "Flipvertical" with its
        // small v. Texts that are empty are written as a bare key and equals sign rather than left
        // out. The breaks between the literals mean nothing; the compiler joins them.
        const std::string expected =
            "[Settings]\nBasicTileSize=24\nCodec=-1\nPriority=2\nNumberOfTiles=36\nDynamicMotion=90\n"
            "StaticMotion=20\nQuality=40\nDistance=4\nBlend=0\nSkin=2\nFlipHorizontal=0\nFlipvertical=0\n"
            "MouseInteraction=0\nHideMouse=1\nSmooth=1\nDetailMatching=0\nRecordingCodec=\nVideoFileSource="
            "0\n"
            "Camera=\nCameraBus=\nCameraFormat=\nOutputType=0\nRatio=0\nLibrary=\nBorderless=0\nScreen=\n"
            "MotionMode=0\nShowLogoWhenIdle=0\nIdleTimeout=3\nTextMosaic=0\nText=Hello and goodbye\n"
            "RepeatDistance=0\nMaxUses=0\nGuestTiles=0\nGuestPlaces=500\nGuestKey=Space\nGuestButton=1\n"
            "GuestAutomatic=0\nGuestStillTime=1000\nGuestInterval=5\nShowNewGuests=10\nVirtualCamera=0\n["
            "Files]\nLogo=/d/"
            "Resources/"
            "Logo.jpg\n"
            "Movie=/d/Resources/Movie.wmv\n";
        // Blank lines between sections are the writer's choice.
        QString text = QString::fromStdString(slurp(file));
        while (text.contains("\n\n")) text.replace("\n\n", "\n");
        // Runs of line breaks were folded to one above, so only blank lines are free to differ;
        // every other character counts.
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
        // The file has every key of section Settings up to Smooth, and a blank line before the
        // next section. Smooth is 0, not the default, to show that the file's own value is read.
        spit(file, older);
        StoredSettings s = vorlind::readSettingsFile(file, "/d");
        QVERIFY(!s.detailMatching);
        QVERIFY(!s.smooth);
        s.detailMatching = true;
        QVERIFY(!writeSettings(file, s));
        const std::string text = slurp(file);
        // The new key must stand directly under Smooth, before the blank line, and not after it or
        // at the end of the file.
        QVERIFY2(text.find("Smooth=0\nDetailMatching=1\n") != std::string::npos, text.c_str());
        QVERIFY(text.find("DetailMatching") < text.find("[Files]"));
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), s);
        s.detailMatching = false;
        // The key exists by now, so this write has to change its value where it stands.
        QVERIFY(!writeSettings(file, s));
        QVERIFY(slurp(file).find("Smooth=0\nDetailMatching=0\n") != std::string::npos);
        QVERIFY(!vorlind::readSettingsFile(file, "/d").detailMatching);
    }

    void existingFileKeepsItsOrderAndOtherKeys() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        // Everything is turned round against a new file: Files comes first, the keys are in small
        // letters, and one key is unknown to the program.
        spit(file, "[Files]\nmovie=/old.wmv\n[Settings]\nextra=keep me\nquality=3\n");
        StoredSettings s = vorlind::defaultSettings("/d");
        s.quality = 33;
        s.movie = "/new.wmv";
        QVERIFY(!writeSettings(file, s));
        const std::string text = slurp(file);
        QVERIFY(text.find("[Files]") < text.find("[Settings]"));
        QVERIFY(text.find("movie=/new.wmv") != std::string::npos);
        // The unknown key keeps its place before quality, whose value changes in its own line and
        // its own spelling.
        QVERIFY(text.find("extra=keep me") < text.find("quality=33"));
        QVERIFY(text.find("Quality=") == std::string::npos);  // no second key in another case
        // Equality of all settings shows that the keys the file lacked were added as well.
        QCOMPARE(vorlind::readSettingsFile(file, "/d"), s);
    }

    void textsAreKeptUpTo2047Characters() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        StoredSettings s = vorlind::defaultSettings("/d");
        // 3000 characters go in and 2047 come back. The movie path holds a blank, a semicolon and
        // an equals sign, which must not end the value or start a comment.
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

        // Written by hand, past the writer, so this shows that the reader cuts long values too:
        // 2100 characters become 2047.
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
        // ENOENT is the reason expected, since the parent folder is missing. The writer must not
        // create that folder, which the last check confirms.
        QVERIFY2(text.contains(std::strerror(ENOENT)), qPrintable(text));
        QVERIFY(!std::filesystem::exists(file.parent_path()));
    }

    void failedWriteLeavesNoTemporaryFile() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        spit(file, "[Settings]\nQuality=3\n");
        // A file size limit stands for a full disk; the write in a child process, which it ends.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // Ten bytes are fewer than any full settings file needs. With SIGXFSZ ignored, passing
            // the limit makes the write fail with an error instead of ending the process. The
            // limit cannot be raised again without privilege, hence the child; it leaves by _exit,
            // so the parent's temporary folder is not removed by a destructor running in the
            // child.
            const rlimit limit{10, 10};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(writeSettings(file, vorlind::defaultSettings("/d")) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child exits with 0 when the write reported a failure, so success here means that the
        // error was noticed.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(entries(dirPath(dir)), std::vector<std::string>{"VRL.ini"});
        QCOMPARE(slurp(file), std::string("[Settings]\nQuality=3\n"));
    }

    // A file that is there but not read whole is renamed out of the way, never written over; each
    // keep takes a name of its own. The new file is made from what could be read of the old one.
    void fileNotReadWholeIsKept() {
        QTemporaryDir dir;
        const auto file = dirPath(dir) / "VRL.ini";
        // The NUL is added as a single char, because inside the literal it would end the string.
        // The line then reads as Quality=3, and the x after the NUL is lost.
        const std::string damaged = std::string("[Settings]\nQuality=3") + '\0' + "x\n[Contact]\nMail=a@b\n";
        spit(file, damaged);
        StoredSettings s = vorlind::readSettingsFile(file, "/d");
        s.blend = 5;
        std::string kept;
        try {
            kept = vorlind::writeSettingsFile(file, s);  // seen as not whole at the write itself
        } catch (const vorlind::FileError& e) {
            QFAIL(e.what());
        }
        QVERIFY2(std::filesystem::path(kept).filename().string().starts_with("VRL.ini.bad-"), kept.c_str());
        QCOMPARE(slurp(kept), damaged);
        // Quality comes from the readable part of the old file and Blend from the change made
        // above. Section Contact must be carried over as well, though it stood after the damage.
        const std::string written = slurp(file);
        QVERIFY(written.find("Quality=3\n") != std::string::npos);
        QVERIFY(written.find("Blend=5\n") != std::string::npos);
        QVERIFY(written.find("[Contact]\nMail=a@b\n") != std::string::npos);
        // A whole file is kept when the caller asks (it read it in part earlier); the same second
        // gives another name.
        std::vector<std::string> names{kept};
        // The third argument asks for the old file to be kept although it is whole. Each round
        // compares the kept copy with what the file held just before the write.
        for (int i = 0; i < 2; ++i) {
            const std::string before = slurp(file);
            names.push_back(vorlind::writeSettingsFile(file, s, true));
            QCOMPARE(slurp(names.back()), before);
        }
        std::sort(names.begin(), names.end());
        // After sorting, equal names would be neighbours, and std::unique returns the end only
        // when there are none.
        QVERIFY(std::unique(names.begin(), names.end()) == names.end());
        // VRL.ini and the three kept files.
        QCOMPARE(entries(dirPath(dir)).size(), std::size_t{4});
        // A whole file without the request is written in place, and a missing one just written.
        QVERIFY(vorlind::writeSettingsFile(file, s).empty());
        // With no file there is nothing to keep, so even with the request the returned name is
        // empty and the number of entries stays at four.
        std::filesystem::remove(file);
        QVERIFY(vorlind::writeSettingsFile(file, s, true).empty());
        QCOMPARE(entries(dirPath(dir)).size(), std::size_t{4});
    }

    // A root-owned file of mode 600 in a folder of the user's (what "sudo editor" leaves): read by the
    // user, it is not read whole; the write keeps it. In a folder the user cannot write either, the
    // keep fails and nothing is written. The user is the test's own with the file made unreadable, or
    // "nobody" when the test runs as root.
    void unreadableFileIsKeptOrNothingIsWritten_data() {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("the folder is the user's") << true;
        QTest::newRow("the folder is not") << false;
    }
    void unreadableFileIsKeptOrNothingIsWritten() {
        QFETCH(bool, folderWritable);
        QTemporaryDir dir;
        const auto folder = dirPath(dir) / "Settings";
        std::filesystem::create_directory(folder);
        const auto file = folder / "VRL.ini";
        spit(file, "[Settings]\nQuality=3\n");
        // Permission bits do not stop root from reading, so as root the child has to become
        // another user for the file to be unreadable.
        const bool root = ::geteuid() == 0;
        const uid_t nobody = 65534;
        if (root) {
            // QTemporaryDir makes its folder for the owner alone, and without this the other user
            // could not even reach the folder inside.
            std::filesystem::permissions(dirPath(dir), std::filesystem::perms(0755));
            std::filesystem::permissions(file, std::filesystem::perms(0600));
            // Renaming a file needs write permission on its folder, not on the file. Owning the
            // folder therefore lets the user move root's file aside; otherwise the folder stays
            // with root.
            if (folderWritable) QCOMPARE(::chown(folder.c_str(), nobody, nobody), 0);
        } else {
            std::filesystem::permissions(file, std::filesystem::perms::none);
            // Mode 0555 still lets the user enter and list the folder, but not create or rename
            // anything in it.
            if (!folderWritable) std::filesystem::permissions(folder, std::filesystem::perms(0555));
        }
        // In a child process, which may give up root.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Each exit code from 10 to 14 marks a different step, so the parent's
            // comparison shows where the child stopped.
            if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
            const vorlind::SettingsReading r = vorlind::readSettings(file, "/d");
            // The reason must be the system's own text for EACCES, and quality the default 40,
            // since nothing of the file could be read.
            if (r.whole || r.problem != std::strerror(EACCES) || r.settings.quality != 40) ::_exit(11);
            try {
                const std::string kept = vorlind::writeSettingsFile(file, r.settings, true);
                ::_exit(folderWritable && !kept.empty() ? 0 : 12);
            } catch (const vorlind::SettingsKeepError& e) {
                // This type is caught ahead of the general FileError, which exits with 14. Failing
                // to keep the old file is the right outcome only when the folder is not writable.
                const std::string text = e.what();
                ::_exit(!folderWritable &&
                                text.starts_with("Unable to write to " + file.string() +
                                                 " (cannot keep the old file as " + file.string() + ".bad-")
                            ? 0
                            : 13);
            } catch (const vorlind::FileError&) {
                ::_exit(14);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The permissions are restored before the checks, so that the folder can be cleaned up
        // even when one of them ends the test.
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const std::vector<std::string> names = entries(folder);
        if (!folderWritable) {
            QCOMPARE(names, std::vector<std::string>{"VRL.ini"});  // nothing written, no temporary file
            // The file has to be made readable again before the parent, when it is not root, can
            // compare its text.
            std::filesystem::permissions(file, std::filesystem::perms(0600));
            QCOMPARE(slurp(file), std::string("[Settings]\nQuality=3\n"));
            return;
        }
        QCOMPARE(names.size(), std::size_t{2});
        // "VRL.ini" is a prefix of the kept name and so sorts first, which leaves the kept file at
        // index 1.
        QVERIFY(names[1].starts_with("VRL.ini.bad-"));
        std::filesystem::permissions(folder / names[1], std::filesystem::perms(0600));
        QCOMPARE(slurp(folder / names[1]), std::string("[Settings]\nQuality=3\n"));
        // The new file holds the default 40, not the old 3, because the child never saw the old
        // value.
        QVERIFY(slurp(file).find("Quality=40\n") != std::string::npos);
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
        // Two long paths make the new text much longer than the old one, so a mixture of the two
        // would match neither.
        after.logo = "/pictures/" + std::string(600, 'l') + ".jpg";
        after.movie = "/videos/" + std::string(600, 'm') + ".avi";
        after.flipVertical = true;
        after.smooth = false;
        QVERIFY(!writeSettings(file, before));
        // Both reference texts come from the writer itself. Later runs are compared with them byte
        // for byte, so writing the same settings over either file must give the same text again.
        const std::string oldText = slurp(file);
        QVERIFY(!writeSettings(file, after));
        const std::string newText = slurp(file);
        QVERIFY(oldText != newText);

        // The exit write in a child process, killed after `delay` microseconds (never when negative).
        const auto exitWrite = [&](long delay) {
            // Returns the raw wait status. A child that has already finished when the kill comes
            // stays a zombie until waitpid collects it, so its pid cannot belong to another
            // process yet.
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
        // spread over twice that, widened while no write of 50 completed (the machine's load may grow).
        long whole = 0;
        // These runs are not killed and must succeed. The longest is taken so that one quick run
        // does not make the spread too narrow.
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const int status = exitWrite(-1);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            whole = std::max<long>(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        }
        // The seed is fixed, but the delays still vary from machine to machine, because their
        // range comes from the measured time.
        std::mt19937 random(3);
        long spread = whole * 2;
        int becameNew = 0;
        for (int i = 0; i < 200; ++i) {
            // If a whole write took 400 microseconds, delays run from 0 to 800. With no completed
            // write after 50 runs the range becomes 1600, then 3200 after 100 and 6400 after 150.
            // Once one has completed, it stays as it is.
            if (i > 0 && i % 50 == 0 && becameNew == 0) spread *= 2;
            std::uniform_int_distribution<long> delay(0, spread);
            // Every run starts from the old text, or a file left new by the run before could not
            // be told from a write that completed.
            QVERIFY(!writeSettings(file, before));
            exitWrite(delay(random));
            const std::string text = slurp(file);
            // The file must be one text or the other as a whole; an empty, partial or missing file
            // matches neither.
            QVERIFY2(text == oldText || text == newText, ("run " + std::to_string(i)).c_str());
            const StoredSettings read = vorlind::readSettingsFile(file, data);
            QCOMPARE(read, text == oldText ? before : after);
            if (text == newText) ++becameNew;
        }
        // Without one completed write, every kill would have come before the new file took its
        // place, and the runs would say nothing about that step.
        QVERIFY(becameNew > 0);

        // A write stopped part way, by a file size limit standing for a full disk: reported, and the
        // old file stays.
        QVERIFY(!writeSettings(file, before));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // 100 bytes let the write begin but not finish, as the new text holds two paths of
            // over 600 characters.
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The check covers the start of the message, up to the bracket that opens the system's
            // reason.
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
        // A killed child had no chance to tidy up after itself, so its temporary files stay until
        // layDownDataFolder runs. The settings file must survive that clearing.
        QCOMPARE(names, std::vector<std::string>{"VRL.ini"});
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settings_file_test.moc"
