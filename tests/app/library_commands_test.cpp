// The library commands of the window: the three questions of "New library" and what follows them,
// the marker on loading a package, and "Recreate library" (with a synthetic library and builder).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/library_dialogs.h"
#include "app/main_form.h"
#include "form_test_support.h"

using vorlind::app::TForm1;

namespace {

// Runs `act` on the modal dialog as soon as it is shown.
void onModalDialog(std::function<void(QDialog&)> act) {
    // The zero timer fires in the next event loop that runs, which is the dialog's own once the
    // command has opened it. So this must be called before the dialog opens. The action is copied
    // into the timer because this function has returned by then; what the action itself captures
    // by reference must still be alive.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Ends the program when the expected dialog did not come.
        if (dialog == nullptr) qFatal("no modal dialog");
        act(*dialog);
    });
}

// One call of the fake builder: its arguments, the gauge's text after each step, and whether the
// gauge was showing at any of them.
struct Build {
    std::string folder, name;
    int tileSize = 0;
    QStringList gaugeTexts;
    bool gaugeShown = false;
};

}  // namespace

class LibraryCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    std::vector<Build> builds_;
    std::vector<QString> messages_;
    // Filled in by a test before it starts the command; build() copies it into the report the
    // window gave it.
    vorlind::app::LibraryBuildReport buildReport_;  // what the next build reports
    // Must point to a living window before a command reaches build(), which finds the gauge
    // through it.
    TForm1* form_ = nullptr;                        // the window under test, for the builder to look at

    // Builds by stepping the progress three times, noting what the window's gauge shows meanwhile.
    struct BuildingLibraries : vorlind::app::testing::FakeLibraries {
        LibraryCommandsTest* test = nullptr;
        bool build(const std::string& folder, const std::string& name, int tileSize,
                   vorlind::Progress& progress, vorlind::app::LibraryBuildReport& report) override {
            // Reports what the test prepared, so the window's message about unreadable pictures
            // can be checked without reading any picture.
            report = test->buildReport_;
            Build b{folder, name, tileSize, {}, false};
            auto* gauge = test->form_->findChild<QProgressBar*>("ProgGauge");
            progress.begin(3);
            for (int k = 0; k < 3; ++k) {
                // The gauge is read straight after the step, with no event loop between, so the
                // window has to update it within this call. Step 0 must show as "1 / 3", since
                // steps count from zero and the text from one.
                progress.step(k);
                b.gaugeTexts << gauge->text();
                // Stays true once the gauge has been seen at any step.
                b.gaugeShown = b.gaugeShown || !gauge->isHidden();
            }
            progress.status("");  // as the builder leaves it
            progress.end();
            test->builds_.push_back(b);
            return true;
        }
    };
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;
    BuildingLibraries libraries_;

    vorlind::app::FormOptions options() {
        vorlind::app::FormOptions o = parts_->options();
        // The form keeps working with this pointer, so libraries_ must outlive it; the forms are
        // local to the tests.
        o.libraries = &libraries_;
        // Messages are collected instead of shown. The kind is dropped, so the tests tell a
        // warning from an error by the start of the text.
        o.showMessage = [this](vorlind::app::MessageKind, const QString& text) { messages_.push_back(text); };
        return o;
    }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        builds_.clear();
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        // A fresh object drops the loads noted by the test before, which the tests compare as a
        // whole list. It also clears the back pointer, so that must be set again afterwards.
        libraries_ = BuildingLibraries();
        libraries_.test = this;
        libraries_.sheet = vorlind::Picture(48, 48, {9, 99, 199});
        messages_.clear();
        buildReport_ = {};
    }

    void newLibraryAsksAndBuilds_data() {
        // The index chosen in the size box. The box has 13 entries; index 3 gives 24 and index 12
        // gives 60, which fits 12 + 4 x index. Index -1 clears the choice, and the size expected
        // then is 12.
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("tileSize");
        QTest::addColumn<int>("unreadable");  // of 1,000 pictures
        QTest::newRow("24 pixels, as proposed") << 3 << 24 << 0;
        QTest::newRow("60 pixels") << 12 << 60 << 0;
        QTest::newRow("OK without a choice") << -1 << 12 << 0;
        QTest::newRow("10 pictures unreadable") << 3 << 24 << 10;
    }
    void newLibraryAsksAndBuilds() {
        QFETCH(int, position);
        QFETCH(int, tileSize);
        QFETCH(int, unreadable);
        buildReport_.pictures = 1000;
        // The two lists run side by side: the path with its reason in one, the bare path at the
        // same index in the other.
        for (int k = 0; k < unreadable; ++k) {
            const std::string path = "/pictures/bad" + std::to_string(k) + ".jpg";
            buildReport_.unreadable.push_back(path + ": damaged JPEG picture");
            buildReport_.unreadablePaths.push_back(path);
        }
        TForm1 form(options());
        // Set before the command, because the builder looks for the gauge while CreateNewLib is
        // still running.
        form_ = &form;
        form.show();
        const QString pictures = home_->path();
        // The answers are nested in the order the dialogs open. Each one prepares the answer to
        // the next dialog before it accepts its own, because accepting lets the command go on and
        // open the next one.
        onModalDialog([&](QDialog& folder) {
            QCOMPARE(folder.windowTitle(), QString("Select folder"));
            // The first time in the user's pictures folder, not wherever the program was started.
            QCOMPARE(static_cast<QFileDialog&>(folder).directory().absolutePath(),
                     QDir(vorlind::app::picturesFolder()).absolutePath());
            onModalDialog([&](QDialog& size) {
                QCOMPARE(size.windowTitle(), QString("Basic tile size"));
                auto* box = size.findChild<QComboBox*>("SizeBox");
                QCOMPARE(box->count(), 13);
                QCOMPARE(box->itemText(12), QString("60"));
                QCOMPARE(box->currentText(), QString("24"));  // opens with the built-in libraries' size
                // Set after the proposal has been checked, so the proposed 24 and the chosen size
                // are tested apart.
                box->setCurrentIndex(position);
                onModalDialog([](QDialog& name) {
                    auto& input = static_cast<QInputDialog&>(name);
                    QCOMPARE(input.windowTitle(), QString("Library name"));
                    QCOMPARE(input.labelText(), QString("Please provide the libray name"));
                    QCOMPARE(input.textValue(), QString("MyLibrary"));
                    input.accept();
                });
                size.accept();
            });
            static_cast<QFileDialog&>(folder).selectFile(pictures);
            // QFileDialog declares accept() protected, while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog&>(folder).accept();
        });
        // Returns after the three dialogs and the build are through, so the results can be checked
        // without waiting.
        form.CreateNewLib();
        QCOMPARE(builds_.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(builds_[0].folder), pictures);
        QCOMPARE(builds_[0].name, std::string("MyLibrary"));
        QCOMPARE(builds_[0].tileSize, tileSize);
        // The window's own size box takes over the size chosen in the dialog.
        QCOMPARE(form.findChild<QSpinBox*>("BasicSize")->value(), tileSize);
        QVERIFY(builds_[0].gaugeShown);
        QCOMPARE(builds_[0].gaugeTexts, (QStringList{"1 / 3", "2 / 3", "3 / 3"}));
        QVERIFY(form.findChild<QProgressBar*>("ProgGauge")->isHidden());
        // Listed after the built-in ones, not chosen.
        auto* libs = form.findChild<QComboBox*>("LibBox");
        // Four built-in libraries and the new one, which therefore stands at index 4.
        QCOMPARE(libs->count(), 5);
        QCOMPARE(libs->itemText(4), QString("MyLibrary"));
        QCOMPARE(libs->currentIndex(), 0);
        // The one load is that of the first library at the start; building a library does not load
        // it.
        QCOMPARE(libraries_.loads, std::vector<int>{0});
        // Pictures that could not be read are named, each with its reason, after the build.
        if (unreadable == 0) {
            QVERIFY(messages_.empty());
        } else {
            // One message for the whole build, not one for each picture. Five names are given, so
            // 10 - 5 = 5 are left for "and 5 more".
            QCOMPARE(messages_.size(), std::size_t{1});
            // The first files by name in the text, all of them with their reasons in the details.
            QVERIFY2(messages_[0].startsWith(
                         "Warning: 10 of 1,000 pictures could not be read and are left out of the library: "
                         "bad0.jpg, bad1.jpg, bad2.jpg, bad3.jpg, bad4.jpg, and 5 more. See the details for "
                         "the reasons."),
                     qPrintable(messages_[0]));
            for (const std::string& failure : buildReport_.unreadable)
                QVERIFY(messages_[0].contains(QString::fromStdString(failure)));
        }
        QCOMPARE(form.findChild<QLabel*>("StatusPanel")->text(), QString(" Ready"));
        QCOMPARE(form.statusBar()->currentMessage(),
                 QString("Library \"MyLibrary\" is ready in the list of picture libraries."));
    }

    void cancelEndsTheCommand_data() {
        // The number of the dialog that is cancelled, counted from 0; the ones before it are
        // accepted.
        QTest::addColumn<int>("cancelAt");
        QTest::newRow("folder") << 0;
        QTest::newRow("size") << 1;
        QTest::newRow("name") << 2;
    }
    void cancelEndsTheCommand() {
        QFETCH(int, cancelAt);
        TForm1 form(options());
        form.show();
        const int basic = form.findChild<QSpinBox*>("BasicSize")->value();
        // The answers refer to this array and look up the next one when they run, so it has to
        // stay alive until CreateNewLib returns.
        std::function<void(QDialog&)> answer[3];
        answer[2] = [&](QDialog& d) { cancelAt == 2 ? d.reject() : d.accept(); };
        answer[1] = [&](QDialog& d) {
            // The next answer is prepared only when this dialog is accepted. After a cancel no
            // further dialog opens, and a waiting timer would find none and end the program.
            if (cancelAt > 1) onModalDialog(answer[2]);
            cancelAt == 1 ? d.reject() : d.accept();
        };
        answer[0] = [&](QDialog& d) {
            // The same rule as for the size dialog: with cancelAt at 0 nothing may be left
            // waiting.
            if (cancelAt > 0) onModalDialog(answer[1]);
            static_cast<QFileDialog&>(d).selectFile(home_->path());
            cancelAt == 0 ? d.reject() : static_cast<QDialog&>(d).accept();
        };
        onModalDialog(answer[0]);
        form.CreateNewLib();
        QVERIFY(builds_.empty());
        // The size is compared with the one before the command, since a cancel at the name comes
        // after a size was already accepted.
        QCOMPARE(form.findChild<QSpinBox*>("BasicSize")->value(), basic);
        QCOMPARE(form.findChild<QComboBox*>("LibBox")->count(), 4);
    }

    // A name that would put the package outside the library folder builds nothing and says why.
    void aNameThatLeavesTheLibraryFolderIsRefused() {
        TForm1 form(options());
        form.show();
        const int basic = form.findChild<QSpinBox*>("BasicSize")->value();
        onModalDialog([&](QDialog& folder) {
            onModalDialog([&](QDialog& size) {
                onModalDialog([](QDialog& name) {
                    // Two steps up from the library folder, so the package would land outside it.
                    static_cast<QInputDialog&>(name).setTextValue("../../outside");
                    name.accept();
                });
                size.accept();
            });
            static_cast<QFileDialog&>(folder).selectFile(home_->path());
            static_cast<QDialog&>(folder).accept();
        });
        form.CreateNewLib();
        QVERIFY(builds_.empty());
        QCOMPARE(messages_.size(), std::size_t{1});
        // The message has to name the text that was typed, so the user can see what was refused.
        QVERIFY2(messages_[0].startsWith("Error: ") && messages_[0].contains("../../outside"),
                 qPrintable(messages_[0]));
        // The size dialog was accepted here, yet the window's size stays as it was: the chosen
        // size takes effect only when the name is accepted too.
        QCOMPARE(form.findChild<QSpinBox*>("BasicSize")->value(), basic);
        QCOMPARE(form.findChild<QComboBox*>("LibBox")->count(), 4);
    }

    void recreateAdjustsAPackageOnly() {
        TForm1 form(options());
        auto* libs = form.findChild<QComboBox*>("LibBox");
        auto* marker = form.findChild<QLabel*>("Label14");
        form.findChild<QScrollBar*>("AspectBar")->setValue(50);
        QVERIFY(!marker->isHidden());
        // Hidden by hand, so the check after RecreateLibrary shows whether that call brings the
        // marker back.
        marker->hide();

        // A built-in library: nothing beyond the geometry.
        form.RecreateLibrary();
        QVERIFY(marker->isHidden());
        // The tile height stays at 24 although the aspect bar stands at 50.
        QCOMPARE(form.state().tileHeight, 24);

        // An entry behind the four built-in ones, at index 4, which the window treats as a
        // package.
        libs->addItem("Package");
        // Connected before the choice that starts the load, so the signal cannot be missed.
        QSignalSpy finished(&form, &TForm1::libraryLoadFinished);
        libs->setCurrentIndex(4);  // loading it shows the marker: the aspect is not applied by a load
        QVERIFY(!marker->isHidden());
        QVERIFY(finished.wait(60000));
        QCOMPARE(libraries_.loads, (std::vector<int>{0, 4}));
        form.findChild<QPushButton*>("RecreateBtn")->click();
        // Recreating loads the same package once more, and does so within the click: the list is
        // compared with no wait between.
        QCOMPARE(libraries_.loads, (std::vector<int>{0, 4, 4}));
        QCOMPARE(form.state().tileHeight, 16);  // 24 / 1.5
        QVERIFY(marker->isHidden());
        QCOMPARE(form.findChild<QLabel*>("StatusPanel")->text(), QString(" Ready"));
        // The output keeps its size while the tiles become flatter: 864 / 24 = 36 tiles across,
        // and 648 / 16 = 40.5, of which 40 whole rows are counted.
        QCOMPARE(form.findChild<QLabel*>("SizePanel")->text(),
                 QString(" Size: 864 x 648 px (36 x 40 tiles)"));
        QVERIFY(messages_.empty());
    }
};

QTEST_MAIN(LibraryCommandsTest)
#include "library_commands_test.moc"
