// The data folder: where it is, and what a first start lays down.
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

#include "app/data_folder.h"
#include "libraries/settings_file.h"

// Each test works in its own temporary folder or on a changed environment. The result of
// layDownDataFolder tells the cases apart: true when the folder was new, false when it already
// existed.
class DataFolderTest : public QObject {
    Q_OBJECT
  private slots:
    void followsTheEnvironment_data() {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("data home set")
            << QByteArray("/data/me") << QByteArray("/home/me") << "/data/me/BRK/Vorlind";
        // An empty value in the xdg column stands for an unset variable; the expected path then
        // starts from HOME.
        QTest::newRow("data home unset")
            << QByteArray() << QByteArray("/home/me") << "/home/me/.local/share/BRK/Vorlind";
        QTest::newRow("relative data home is ignored")
            << QByteArray("data") << QByteArray("/home/me") << "/home/me/.local/share/BRK/Vorlind";
    }
    void followsTheEnvironment() {
        QFETCH(QByteArray, xdg);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        // The environment belongs to the whole process, so the old values are read before the
        // row's values replace them.
        const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
        const QByteArray oldHome = qgetenv("HOME");
        if (xdg.isEmpty()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", xdg);
        }
        qputenv("HOME", home);
        const std::string folder = vorlind::app::dataFolder().string();
        qputenv("XDG_DATA_HOME", oldXdg);
        qputenv("HOME", oldHome);
        // The comparison comes last because a failing QCOMPARE returns from the function at once
        // and would skip the two qputenv calls above.
        QCOMPARE(QString::fromStdString(folder), expected);
    }

    void firstStartLaysDownTheFolders() {
        QTemporaryDir dir;
        // Neither BRK nor Vorlind exists in the fresh temporary folder, so the call has to create
        // the parent level too.
        const std::filesystem::path folder = dir.path().toStdString() + "/BRK/Vorlind";
        QVERIFY(vorlind::app::layDownDataFolder(folder));
        for (const char* sub : {"Settings", "Data", "Resources"}) {
            QVERIFY2(std::filesystem::is_directory(folder / sub), sub);
        }
        // Both sides are compared as paths, element by element, so a doubled separator would not
        // count as a difference.
        QCOMPARE(std::filesystem::path(vorlind::settingsFilePath(folder.string())),
                 folder / "Settings" / "VRL.ini");
    }

    // An existing folder gets back Data and Resources (with the program's logo and movie), not Settings.
    void existingFolderGetsItsResourcesButNotSettings() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();  // exists, without Settings
        QVERIFY(!vorlind::app::layDownDataFolder(folder));
        QVERIFY(!std::filesystem::exists(folder / "Settings"));
        QVERIFY(std::filesystem::is_directory(folder / "Data"));
        QVERIFY(std::filesystem::is_regular_file(folder / "Resources" / "Logo.jpg"));
        QVERIFY(std::filesystem::is_regular_file(folder / "Resources" / "Movie.wmv"));
    }

    void startRemovesWhatInterruptedWritesLeft() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        for (const char* sub : {"Settings", "Data"}) std::filesystem::create_directory(folder / sub);
        // The first two names are leftovers: a dot, the real file name and a six-character ending.
        // The last two are the real files beside them, which the cleaning must spare.
        const char* names[] = {"Data/.Faces.lib.Q1w2E3", "Settings/.VRL.ini.a1B2c3", "Data/Faces.lib",
                               "Settings/VRL.ini"};
        // The temporary stream closes at the end of the statement, so each file is complete on
        // disk before the folder is laid down.
        for (const char* name : names) std::ofstream(folder / name) << "x";
        // Settings was created above, so this is a start on an existing folder, and the leftovers
        // have to go even then.
        QVERIFY(!vorlind::app::layDownDataFolder(folder));
        QVERIFY(!std::filesystem::exists(folder / names[0]));
        QVERIFY(!std::filesystem::exists(folder / names[1]));
        QVERIFY(std::filesystem::exists(folder / names[2]));
        QVERIFY(std::filesystem::exists(folder / names[3]));
    }
};

QTEST_GUILESS_MAIN(DataFolderTest)
#include "data_folder_test.moc"
