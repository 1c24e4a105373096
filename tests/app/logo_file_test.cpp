// Choosing the logo file: the picture is stored at the output's size by nearest pixel and shown on the
// "Logo" tab; a cancelled dialog or an unreadable file leaves the logo in use. A logo file of the
// settings that cannot be read (a named pipe too) gives the built-in logo and a warning; a photo's
// stored orientation is applied.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "exif_fixture.h"
#include "form_test_support.h"
#include "libraries/catalogue.h"
#include "libraries/file_io.h"
#include "libraries/folders.h"
#include "libraries/picture_io.h"
#include "mosaic/resample.h"

using vorlind::Picture;
using vorlind::app::FormOptions;
using vorlind::app::TForm1;
namespace cam = vorlind::camera;

namespace {

// Channels in the order blue, green, red. The two colours differ by 210, 180 and 60, so a
// tolerance of 24 for each channel cannot take one for the other.
const vorlind::Bgr kLeft{10, 200, 30};
const vorlind::Bgr kRight{220, 20, 90};

// Left half one colour, right half another: nearest-pixel scaling keeps both pure.
Picture halves() {
    // Filled with the left colour; the loops then overwrite columns 4 to 7 with the right one.
    Picture p(8, 6, kLeft);
    for (int y = 0; y < 6; ++y)
        for (int x = 4; x < 8; ++x) {
            // Three bytes for each pixel, in the order blue, green, red.
            std::uint8_t* px = p.row(y) + 3 * x;
            px[0] = kRight.b;
            px[1] = kRight.g;
            px[2] = kRight.r;
        }
    return p;
}

}  // namespace

class LogoFileTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    cam::testing::SyntheticSystem cameras_;
    // What the replaced file dialog answers. An empty string stands for a cancelled dialog.
    QString chosen_;
    QStringList warnings_;

    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    FormOptions options() {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [this](vorlind::app::MessageKind, const QString& text) { warnings_.push_back(text); };
        // Reads chosen_ at the moment the window asks, so a test can set it after the form was
        // built.
        o.openPicture = [this] { return chosen_; };
        return o;
    }

    QString file(const char* name) const { return home_->filePath(name); }

    // A settings file whose logo is `path`.
    void writeLogoSetting(const QString& path) {
        // The place of the settings file below the test's data folder. It must be written before
        // the form is built, which reads the logo's path from it at its start.
        const QDir settings(home_->filePath("BRK/Vorlind/Settings"));
        QVERIFY(settings.mkpath("."));
        QFile ini(settings.filePath("VRL.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope at the end of this function, so
        // the form finds it complete.
        ini.write(("[Files]\nLogo=" + path + "\n").toUtf8());
    }

  private slots:
    void init() {
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        home_ = vorlind::app::testing::freshDataHome();
        warnings_.clear();
        chosen_.clear();
    }

    void storedAtTheOutputSize_data() {
        // The extension decides how the test makes the file and how exactly the colours must come
        // back.
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << "logo.png";
        QTest::newRow("bmp") << "logo.bmp";
        QTest::newRow("jpeg") << "logo.jpg";
        QTest::newRow("icon") << "logo.ico";
        // Written by ImageMagick from a PNG: lossy HEIC, lossless WebP, LZW TIFF.
        QTest::newRow("heic") << "logo.heic";
        QTest::newRow("webp") << "logo.webp";
        QTest::newRow("tiff") << "logo.tif";
    }
    void storedAtTheOutputSize() {
        QFETCH(QString, name);
        const QString path = file(name.toLatin1().constData());
        if (name.endsWith(".ico")) {
            // Writing an icon needs an image plugin of Qt; without it the row is skipped rather
            // than failed.
            if (!QImageWriter::supportedImageFormats().contains("ico")) QSKIP("no icon writer here");
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(QColor(kLeft.r, kLeft.g, kLeft.b));
            for (int y = 0; y < 6; ++y)
                for (int x = 4; x < 8; ++x) image.setPixelColor(x, y, QColor(kRight.r, kRight.g, kRight.b));
            QVERIFY(image.save(path, "ico"));
        } else if (name.endsWith(".heic") || name.endsWith(".webp") || name.endsWith(".tif")) {
            // The picture is first written as a PNG beside the target, such as logo.heic.png, and
            // then converted. The convert program must therefore be on the path, or the row fails
            // at the exit status.
            const QString png = path + ".png";
            vorlind::writePictureFile(png.toStdString(), halves());
            // Lossless WebP and LZW keep the pixels exactly, so those rows are compared with no
            // tolerance; the HEIC row needs some.
            const QString options = name.endsWith(".heic")   ? "-quality 90"
                                    : name.endsWith(".webp") ? "-define webp:lossless=true"
                                                             : "-compress lzw";
            const QString command = "convert '" + png + "' " + options + " '" + path + "'";
            QCOMPARE(std::system(command.toLocal8Bit().constData()), 0);
        } else {
            vorlind::writePictureFile(path.toStdString(), halves());
        }
        TForm1 form(options());
        form.show();
        // 36 tiles of 24 pixels across, 4:3.
        form.findChild<QRadioButton*>("RB43")->click();
        // 36 x 24 = 864 across, and 864 x 3 / 4 = 648 down. These are the sizes the logo must be
        // stored at.
        QCOMPARE(form.dispatch().output().width(), 864);
        QCOMPARE(form.dispatch().output().height(), 648);
        // Set before the action is triggered, because the window asks for the file during the
        // trigger.
        chosen_ = path;
        form.findChild<QAction*>("LoadLogoItem")->trigger();
        QVERIFY(warnings_.isEmpty());
        QCOMPARE(form.logoFile(), path.toStdString());
        const Picture& logo = form.logoPicture();
        QCOMPARE(logo.width(), 864);
        QCOMPARE(logo.height(), 648);
        // Nearest pixel: the two halves stay apart, with no blend at the seam (JPEG only near).
        const int tolerance = name.endsWith(".jpg") || name.endsWith(".heic") ? 24 : 0;
        // Compares channel by channel, so a deviation in one channel is not hidden by the others.
        auto near = [tolerance](const std::uint8_t* px, vorlind::Bgr c) {
            return std::abs(px[0] - c.b) <= tolerance && std::abs(px[1] - c.g) <= tolerance &&
                   std::abs(px[2] - c.r) <= tolerance;
        };
        QVERIFY(near(logo.row(0), kLeft));
        // The last pixel of the last row: row 647, column 863, three bytes for each column.
        QVERIFY(near(logo.row(647) + 3 * 863, kRight));
        if (tolerance == 0) {  // JPEG and HEIC blur the seam themselves
            // Each of the 8 source columns becomes 864 / 8 = 108 output columns, so the left half
            // covers 4 x 108 = 432 of them. Column 431 is the last of the left colour and 432 the
            // first of the right.
            QVERIFY(near(logo.row(647) + 3 * 431, kLeft));
            QVERIFY(near(logo.row(0) + 3 * 432, kRight));
        }
        // The "Logo" tab shows it.
        const Picture& shown = form.findChild<vorlind::ImageView*>("LogoView")->picture();
        QCOMPARE(shown.width(), 864);
        QCOMPARE(shown.height(), 648);
    }

    void logoFillsBothViewsFromTheStart_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("logo file of the settings") << true;
        QTest::newRow("missing logo file: the built-in one") << false;
    }
    void logoFillsBothViewsFromTheStart() {
        QFETCH(bool, stored);
        const QString path = file("stored.png");
        // When nothing is written, the settings name a file that does not exist.
        if (stored) vorlind::writePictureFile(path.toStdString(), halves());
        const QDir settings(home_->filePath("BRK/Vorlind/Settings"));
        QVERIFY(settings.mkpath("."));
        QFile ini(settings.filePath("VRL.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(("[Files]\nLogo=" + path + "\n").toUtf8());
        // Closed by hand, because the form reads the settings further down in this same scope,
        // before the destructor would flush them.
        ini.close();
        // A colour and a size that differ from those of halves(), so the two cases cannot be
        // confused.
        const Picture builtIn(80, 60, vorlind::Bgr{200, 200, 10});
        // The logo file when it can be read, else the built-in one.
        struct LogoFileLibraries : vorlind::app::testing::FakeLibraries {
            Picture logo(const std::string& logoFile, std::string&) override {
                // An empty picture means that the file could not be read, and the built-in logo is
                // returned in its place.
                const Picture p = vorlind::app::readLogoPicture(QString::fromStdString(logoFile));
                return p.empty() ? logoPicture : p;
            }
        } libraries;
        libraries.logoPicture = builtIn;
        FormOptions o = options();
        // The form uses this object through the pointer, so it is declared before the form and
        // outlives it.
        o.libraries = &libraries;
        TForm1 form(o);
        form.show();  // the first activation keeps what the library load put in the output view
        const Picture expected = stored ? halves() : builtIn;
        // A logo read at the start keeps its own size, 8 x 6 or 80 x 60 here, unlike one chosen
        // through the menu, which is stored at the output's size.
        QVERIFY(form.logoPicture() == expected);
        QVERIFY(form.findChild<vorlind::ImageView*>("LogoView")->picture() == expected);
        const Picture& out = form.findChild<vorlind::ImageView*>("ImgViewDst")->shown();
        QCOMPARE(out.width(), 864);
        QCOMPARE(out.height(), 648);
        // The output view gets the logo scaled to 864 x 648, and the comparison covers all of its
        // pixels.
        QVERIFY(out == vorlind::resampleNearest(expected, 864, 648));
    }

    void aLogoFileThatCannotBeReadGivesTheBuiltInLogoAndAWarning_data() {
        QTest::addColumn<QString>("kind");
        // A missing file is the one case without a warning: a path that leads to nothing falls
        // back silently, while something that is there but cannot be read is reported.
        QTest::addColumn<bool>("warned");
        QTest::newRow("named pipe") << "fifo" << true;
        QTest::newRow("no picture") << "text" << true;
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("missing: silently") << "missing" << false;
    }
    void aLogoFileThatCannotBeReadGivesTheBuiltInLogoAndAWarning() {
        QFETCH(QString, kind);
        QFETCH(bool, warned);
        // The name ends in .jpg in all the cases, so the extension gives no hint of what lies
        // behind it.
        const QString path = file("logo.jpg");
        if (kind == "fifo") {
            // Opening a pipe for reading waits until someone opens it for writing, and here nobody
            // does. The program has to notice the kind of file before it opens it that way.
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir(home_->path()).mkdir("logo.jpg"));
        } else if (kind != "missing") {
            // Opening for writing creates the file, so the "empty" case needs no write and ends
            // with zero bytes.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind == "text") f.write("not a picture");
        }
        writeLogoSetting(path);
        // A reader that waits on the pipe would hang the window for ever: end the test instead.
        ::alarm(30);
        FormOptions o = options();
        // The fake libraries would not touch the file, so the program's own are needed to test how
        // it is read.
        o.libraries = nullptr;  // the program's own, which read the logo file
        TForm1 form(o);
        form.show();
        ::alarm(0);
        QCOMPARE(warnings_.size(), warned ? 1 : 0);
        if (warned)
            QVERIFY2(
                warnings_[0].startsWith("Warning: The logo file " + path +
                                        " is not a picture that can be read; the built-in logo is shown."),
                qPrintable(warnings_[0]));
        // An empty path asks for the built-in logo directly, which gives the picture to compare
        // with.
        const Picture builtIn = vorlind::loadLogo(std::string(), vorlind::resourceFolder());
        // Without this check two empty pictures would compare equal and the test would prove
        // nothing.
        QVERIFY(!builtIn.empty());
        QVERIFY(form.logoPicture() == builtIn);
        QVERIFY(form.findChild<vorlind::ImageView*>("LogoView")->picture() == builtIn);
        // Said once: loading a built-in library again reads the logo again, silently.
        form.findChild<QComboBox*>("LibBox")->setCurrentIndex(1);
        // Confirms that the other library was really chosen, since otherwise an unchanged number
        // of warnings would mean little.
        QCOMPARE(form.findChild<QComboBox*>("LibBox")->currentIndex(), 1);
        QCOMPARE(warnings_.size(), warned ? 1 : 0);
    }

    void aPhotoLogoComesUpright() {
        // Stored 64 x 32 on its side (orientation 6): the logo stands, 32 x 64 before the output's size.
        Picture stored(64, 32, kLeft);
        // The rectangle is x, y, width, height: the lower 16 of the 32 rows take the right colour.
        fillRect(stored, {0, 16, 64, 16}, kRight);
        const QString path = file("phone.jpg");
        // Orientation 6 means that the picture is shown after a quarter turn clockwise. The pixels
        // in the file stay 64 x 32; the turn is recorded in the Exif data alone.
        vorlind::writeFileAtomically(path.toStdString(),
                                     vorlind::test::withExifOrientation(vorlind::encodeJpeg(stored, 95), 6));
        const Picture logo = vorlind::app::readLogoPicture(path);
        QCOMPARE(logo.width(), 32);
        QCOMPARE(logo.height(), 64);
        // Turned clockwise: the stored bottom (kRight) on the left.
        const auto near = [](vorlind::Bgr a, vorlind::Bgr b) {
            // The differences of the three channels are added here, which is stricter than the
            // same limit for each channel.
            return std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r) <= 24;
        };
        // A stored row y lands in column 31 - y, so the lower rows 16 to 31 fill columns 15 to 0.
        // Columns 4 and 28 lie well inside the two halves, away from the seam at 16 that JPEG
        // blurs.
        QVERIFY(near(logo.pixel(4, 32), kRight));
        QVERIFY(near(logo.pixel(28, 32), kLeft));
    }

    void aClickOnTheLogoViewChoosesAFile() {
        const QString path = file("click.png");
        vorlind::writePictureFile(path.toStdString(), halves());
        TForm1 form(options());
        form.show();
        // Must be set before the click, which asks for the file and loads it before it returns.
        chosen_ = path;
        auto* view = form.findChild<vorlind::ImageView*>("LogoView");
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(form.logoFile(), path.toStdString());
    }

    void cancelOrUnreadableKeepsTheLogo() {
        TForm1 form(options());
        form.show();
        const std::string before = form.logoFile();
        // The empty answer of a cancelled dialog: the logo stays and no warning is given, because
        // cancelling is not a failure.
        chosen_.clear();
        form.findChild<QAction*>("LoadLogoItem")->trigger();
        QCOMPARE(form.logoFile(), before);
        QVERIFY(warnings_.isEmpty());

        // This file exists and has a picture's extension, but its content is plain text, so the
        // refusal has to come from reading it.
        chosen_ = file("notes.jpg");
        QFile junk(chosen_);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture at all");
        // Closed so that the text is on the disk before the window reads it.
        junk.close();
        form.findChild<QAction*>("LoadLogoItem")->trigger();
        QCOMPARE(form.logoFile(), before);
        // The whole list is compared, so the cancelled attempt before must have added nothing to
        // it.
        QCOMPARE(warnings_,
                 QStringList{"Warning: The file " + chosen_ + " is not a picture that can be read."});
        // Neither attempt stored a picture, so the window still has none.
        QVERIFY(form.logoPicture().empty());
    }
};

QTEST_MAIN(LogoFileTest)
#include "logo_file_test.moc"
