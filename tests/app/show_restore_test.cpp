// An installation comes back as it was left: the show's choices are kept in the settings and restored
// at every start; --presentation also starts the stored source and opens the show; the "Start in
// presentation at login" box writes and removes the session's autostart entry.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/autostart.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::FormOptions;
using vorlind::app::TForm1;
using vorlind::app::testing::child;
namespace cam = vorlind::camera;

// Drives the main form through its own child widgets and checks that a form built later on the
// same data home shows what was stored. init() runs before each test slot and gives it a new data
// home, new fakes and the same three synthetic cameras. One test lets a first form save its
// choices; the others that need stored settings write the file by hand before the form is built.
// The presentation tests wait on the event loop for the show before they check the source.
class ShowRestoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // One folder for the whole class, unlike home_, which init() replaces for each slot. An entry
    // left by one test would still be there for the next, so init() removes it.
    QTemporaryDir config_;
    cam::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    FormOptions options() { return parts_->quietOptions(cameras_); }

    std::filesystem::path settingsFile() const {
        return std::filesystem::path(home_->path().toStdString()) / "BRK" / "Vorlind" / "Settings" /
               "VRL.ini";
    }
    // Call before the form is built. The folders are made first because a stream does not create
    // them; the temporary stream closes at the end of its statement, so the text is in the file on
    // return.
    void writeSettings(const std::string& text) {
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary) << text;
    }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        // Only after XDG_CONFIG_HOME is set: the entry's path follows that variable, and an
        // earlier call could remove the entry of whoever runs the tests.
        QFile::remove(vorlind::app::autostartEntryPath());
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", {{cam::testing::kYuyv, 640, 480}}),
                            cam::testing::SyntheticInfo("Hall camera", {{cam::testing::kYuyv, 640, 480},
                                                                        {cam::testing::kYuyv, 320, 240}}),
                            cam::testing::SyntheticInfo("Other", {{cam::testing::kYuyv, 640, 480}})};
    }

    void theShowComesBackAsItWasLeft() {
        {
            // The inner scope ends this form before the next one is built, so the second has to
            // take its choices from the stored settings.
            TForm1 form(options());
            form.show();
            child<QComboBox>(form, "LibBox")->setCurrentIndex(2);
            child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
            child<QRadioButton>(form, "RB169")->click();
            child<QRadioButton>(form, "MotBox")->click();
            child<QCheckBox>(form, "LogoBox")->setChecked(true);
            child<QSpinBox>(form, "IdleEdit")->setValue(7);
            child<QLineEdit>(form, "TextEdit")->setText("Welcome to the party");
            child<QCheckBox>(form, "CBText")->click();
            child<QCheckBox>(form, "CBBorder")->setChecked(true);
            auto* cameraBox = child<QComboBox>(form, "CamBox");
            cameraBox->setCurrentIndex(1);
            // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
            // user, so the test emits it itself.
            emit cameraBox->activated(1);
            auto* formats = child<QComboBox>(form, "VideoSizeBox");
            QCOMPARE(formats->count(), 2);
            formats->setCurrentIndex(1);
            emit formats->activated(1);
            child<QCheckBox>(form, "FileSourceBox")->click();
            QVERIFY(form.SaveConfiguration());
        }
        TForm1 form(options());
        form.show();
        QCOMPARE(child<QComboBox>(form, "LibBox")->currentIndex(), 2);
        // The box could show the right entry by itself; the fake's last load shows that the
        // library was asked for by the same index.
        QCOMPARE(parts_->libraries.loads.back(), 2);
        QCOMPARE(child<QComboBox>(form, "FilterBox")->currentIndex(), 1);
        QVERIFY(child<QRadioButton>(form, "RB169")->isChecked());
        QVERIFY(child<QRadioButton>(form, "MotBox")->isChecked());
        QVERIFY(child<QCheckBox>(form, "LogoBox")->isChecked());
        QCOMPARE(child<QSpinBox>(form, "IdleEdit")->value(), 7);
        QCOMPARE(child<QLineEdit>(form, "TextEdit")->text(), QStringLiteral("Welcome to the party"));
        QVERIFY(child<QCheckBox>(form, "CBText")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CBBorder")->isChecked());
        QVERIFY(child<QCheckBox>(form, "FileSourceBox")->isChecked());
        QVERIFY(form.fileSourceActive());
        // The camera by its name, with its format.
        QCOMPARE(child<QComboBox>(form, "CamBox")->currentIndex(), 1);
        QCOMPARE(child<QComboBox>(form, "VideoSizeBox")->currentIndex(), 1);
        // A plain start opens no show.
        QVERIFY(!form.presenting());
        QVERIFY(!child<QPushButton>(form, "StartBtn")->isChecked());
    }

    void aStoredLibraryNoLongerThereGivesTheFirst() {
        // The library is stored by name, the other choices as numbers, here far outside their
        // ranges. Each must fall back to a valid choice instead of being used as an index.
        writeSettings("[Settings]\nLibrary=Gone away\nOutputType=99\nRatio=-4\nMotionMode=12\n");
        TForm1 form(options());
        form.show();
        QCOMPARE(child<QComboBox>(form, "LibBox")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(form, "FilterBox")->currentIndex(), 0);
        QVERIFY(child<QRadioButton>(form, "RBSource")->isChecked());
        QVERIFY(child<QRadioButton>(form, "MotBox")->isChecked() ||
                child<QRadioButton>(form, "CBRefresh")->isChecked() ||
                child<QRadioButton>(form, "CBNoMot")->isChecked());
    }

    void presentationStartsTheStoredCameraAndOpensTheShow() {
        // "Other" is the last of the three devices, so a start that simply took the first camera
        // would fail the name check. VideoFileSource=0 makes the camera the source.
        writeSettings("[Settings]\nCamera=Other\nVideoFileSource=0\nBorderless=1\n");
        FormOptions o = options();
        o.presentation = true;
        TForm1 form(o);
        form.show();
        // QTRY_VERIFY runs the event loop until the condition holds or its time is up; the show
        // need not be open when show() returns.
        QTRY_VERIFY(form.presenting());
        QCOMPARE(child<QComboBox>(form, "CamBox")->currentText(), QStringLiteral("Other"));
        QVERIFY(child<QPushButton>(form, "StartBtn")->isChecked());
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        QVERIFY(form.screenWindow()->windowState() & Qt::WindowFullScreen);
    }

    void presentationWithTheVideoFileStartsNoCamera() {
        writeSettings("[Settings]\nCamera=Other\nVideoFileSource=1\n");
        FormOptions o = options();
        o.presentation = true;
        TForm1 form(o);
        form.show();
        QTRY_VERIFY(form.presenting());
        QVERIFY(form.fileSourceActive());
        QVERIFY(!child<QPushButton>(form, "StartBtn")->isChecked());
    }

    // Restored at start-up, a video file that cannot be played is said in the status bar, never in a
    // box that would stop an unattended show until somebody clicks it.
    void anUnplayableStoredFileSourceAsksNothing() {
        writeSettings("[Settings]\nVideoFileSource=1\n");
        parts_->videoFile.otherFiles = {0, 0, "file not found"};
        std::vector<QString> boxes;
        FormOptions o = options();
        // The lambda keeps a reference to boxes, which is declared before the form and so outlives
        // it.
        o.showMessage = [&boxes](vorlind::app::MessageKind, const QString& text) { boxes.push_back(text); };
        o.presentation = true;
        TForm1 form(o);
        form.show();
        QTRY_VERIFY(form.presenting());
        QVERIFY(form.fileSourceActive());
        QVERIFY(boxes.empty());
        QVERIFY2(form.statusBar()->currentMessage().contains("cannot be played (file not found)"),
                 qPrintable(form.statusBar()->currentMessage()));
    }

    void autostartEntryWrittenAndRemoved() {
        TForm1 form(options());
        form.show();
        auto* box = child<QCheckBox>(form, "CBAutostart");
        QVERIFY(!box->isChecked());
        box->click();
        // The entry is opened without running the event loop first, so it has to be on disk when
        // click() returns.
        QFile entry(vorlind::app::autostartEntryPath());
        QVERIFY(entry.fileName().startsWith(config_.path() + "/autostart/"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The line breaks on both sides make this match the whole Exec line, with the path inside
        // the quotes and the flag outside them.
        QVERIFY(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" --presentation\n"));
        entry.close();
        // The box shows what is there at the next start (a second copy beside this one, asking nothing).
        FormOptions second = options();
        second.unattended = true;
        QVERIFY(TForm1(second).findChild<QCheckBox*>("CBAutostart")->isChecked());
        box->click();
        QVERIFY(!QFile::exists(vorlind::app::autostartEntryPath()));
    }

    // A program path with blanks, quotes, a dollar, a backslash and a percent stays one argument.
    void autostartExecQuotesThePath() {
        const QString text = vorlind::app::autostartEntryText(R"(/opt/my "show"/$HOME\x%1/vorlind)");
        // Two escapings lie on top of each other: quoting puts a backslash before a quote, dollar
        // or backslash, then the entry's string value doubles each backslash. So one backslash in
        // the path ends as four, and a quote gets two before it. A percent is doubled because a
        // single one starts a field code.
        QVERIFY2(text.contains(R"(Exec="/opt/my \\"show\\"/\\$HOME\\\\x%%1/vorlind" --presentation)"),
                 qPrintable(text));
    }
};

QTEST_MAIN(ShowRestoreTest)
#include "show_restore_test.moc"
