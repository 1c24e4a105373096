// File > "Save picture" and "Save picture as...": the output as shown, written whole, named by the time,
// said in the status bar; the key works in the presentation window too.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"
#include "libraries/picture_io.h"

using vorlind::Bgr;
using vorlind::Picture;
using vorlind::app::FormOptions;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

// The first channel follows x and the third follows y, each wrapping at 256, so x = 300 gives 44.
// Neighbouring regions differ, which gives the mosaic something to match.
Picture gradient(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y, Bgr{static_cast<std::uint8_t>(x % 256), 90, static_cast<std::uint8_t>(y % 256)});
    return p;
}

// Walks the size of a and does not compare it with the size of b, so the caller must have checked
// that the two sizes agree.
int largestDifference(const Picture& a, const Picture& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Bgr p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r)});
        }
    return largest;
}

bool samePixels(const Picture& a, const Picture& b) {
    // An empty picture equals nothing, not even another empty one, so a read that gave no pixels
    // cannot pass as a match.
    if (a.width() != b.width() || a.height() != b.height() || a.empty()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!(a.pixel(x, y) == b.pixel(x, y))) return false;
    return true;
}

QStringList picturesIn(const QString& folder) {
    return QDir(folder).entryList({"*.png", "*.jpg"}, QDir::Files, QDir::Name);
}

}  // namespace

// Each test builds its own form from options() after init() has prepared an empty Pictures folder
// and a new set of parts, then feeds it one frame with showMosaic() and compares the saved files
// with output().
class SavePictureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // Lives as long as the test object, so what one test saves would still be there for the next
    // if init() did not clear it.
    QTemporaryDir userHome_;
    QString pictures_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;
    QString chosen_;

    FormOptions options() {
        FormOptions o = parts_->quietOptions(cameras_);
        // Reads chosen_ at each call through this, so a test may change the answer after the form
        // has been built.
        o.savePictureAs = [this](const QString&) { return chosen_; };
        return o;
    }

    static const Picture& output(TForm1& form) {
        return child<vorlind::ImageView>(form, "ImgViewDst")->shown();
    }

    // A window showing the mosaic of one video frame (a gradient, in tiles of 24 colours).
    void showMosaic(TForm1& form) {
        form.show();
        // The source is switched to the file before the frame is driven through it.
        child<QCheckBox>(form, "FileSourceBox")->click();
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
    }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        // A home of the test's own with its Pictures folder, where the pictures go.
        qputenv("HOME", userHome_.path().toLocal8Bit());
        // Qt looks in this folder for user-dirs.dirs, which can place Pictures elsewhere; the real
        // user's settings must not steer the test.
        qputenv("XDG_CONFIG_HOME", userHome_.filePath(".config").toLocal8Bit());
        pictures_ = userHome_.filePath("Pictures");
        // The tests count the files in this folder, so it has to start empty.
        QDir(pictures_).removeRecursively();
        QDir().mkpath(pictures_);
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        // Tiles of four colours, so that the mosaic has more than one.
        Picture sheet(48, 48);
        // Four quadrants of 24 by 24 pixels, each in one colour: pixel (30, 10) lies top right and
        // gets 220, 90, 30.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                sheet.setPixel(x, y,
                               Bgr{static_cast<std::uint8_t>(x < 24 ? 30 : 220), 90,
                                   static_cast<std::uint8_t>(y < 24 ? 30 : 220)});
        parts_->libraries.sheet = sheet;
        parts_->libraries.sheetTiles = 4;
    }

    void savedWholeIntoThePicturesFolderAndSaid() {
        TForm1 form(options());
        showMosaic(form);
        QVERIFY(!output(form).empty());
        form.SavePicture();
        form.SavePicture();  // within the same second: a second file, not the first one replaced
        const QStringList files = picturesIn(pictures_);
        QCOMPARE(files.size(), 2);
        // The suffix is optional because the clock may pass to the next second between the saves,
        // and then both names go without it.
        QVERIFY(QRegularExpression("^Mosaic_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_2)?\\.png$")
                    .match(files[0])
                    .hasMatch());
        for (const QString& f : files)
            QVERIFY(samePixels(vorlind::readPictureFile(QDir(pictures_).filePath(f).toStdString()),
                               output(form)));
        QVERIFY(form.statusBar()->currentMessage().startsWith("Picture saved: " + pictures_));
    }

    void savedAsTheChosenFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("PNG") << "a.png"
                             << "a.png" << 0;
        // JPEG loses detail, so each channel may be off by up to 12; the PNG rows must match
        // exactly. The capitals in the extension must survive in the file name.
        QTest::newRow("JPEG") << "b.JPG"
                              << "b.JPG" << 12;
        QTest::newRow("no extension: PNG") << "c"
                                           << "c.png" << 0;
    }
    void savedAsTheChosenFormat() {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(int, tolerance);
        TForm1 form(options());
        showMosaic(form);
        QTemporaryDir target;
        chosen_ = target.filePath(name);
        form.SavePictureAs();
        const Picture back = vorlind::readPictureFile(target.filePath(written).toStdString());
        // Sizes come first, since largestDifference() relies on them being equal.
        QCOMPARE(back.width(), output(form).width());
        QCOMPARE(back.height(), output(form).height());
        QVERIFY(largestDifference(back, output(form)) <= tolerance);
        // Cancelled: nothing written, nothing said.
        chosen_.clear();
        // The message of the first save would otherwise still stand and hide whether cancelling
        // says anything.
        form.statusBar()->clearMessage();
        form.SavePictureAs();
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
    }

    void ctrlSSavesFromThePresentationWindow() {
        TForm1 form(options());
        showMosaic(form);
        child<QPushButton>(form, "FullScreenBtn")->click();
        QVERIFY(form.presenting());
        form.screenWindow()->activateWindow();
        // The key goes to the presentation window, not to the form, and exactly one file must come
        // of it.
        QTest::keyClick(form.screenWindow(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(picturesIn(pictures_).size(), 1);
    }

    void failuresAreSaidInTheStatusBar() {
        TForm1 form(options());
        showMosaic(form);
        // The folder does not exist, so the file cannot be created.
        chosen_ = "/nonexistent-folder/x.png";
        form.SavePictureAs();
        QVERIFY2(form.statusBar()->currentMessage().startsWith("Error: "),
                 qPrintable(form.statusBar()->currentMessage()));
    }
};

QTEST_MAIN(SavePictureTest)
#include "save_picture_test.moc"
