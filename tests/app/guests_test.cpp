// Guest tiles in the window: off by default (the tile set exactly as loaded), a picture taken joins the
// tile set and the package, the newest guest is shown at once, another writer's change is reloaded,
// deleted guests leave the tile set at once and the package after the write, and the guest key acts
// on the output view only.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "app/guest_controller.h"
#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"
#include "libraries/guest_library.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"

using vorlind::Bgr;
using vorlind::GuestLibrary;
using vorlind::Picture;
using vorlind::app::FormOptions;
using vorlind::app::GuestOptions;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

constexpr Bgr kTile{40, 120, 200};

// Red on the left, green on the right: a guest's tile unlike every library tile.
Picture frame(int w, int h) {
    Picture p(w, h, Bgr{20, 200, 30});
    vorlind::fillRect(p, {0, 0, w / 2, h}, Bgr{30, 30, 220});
    return p;
}

bool allPixels(const Picture& p, Bgr colour) {
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (!(p.pixel(x, y) == colour)) return false;
    return !p.empty();
}

}  // namespace

class GuestsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    FormOptions options() { return parts_->quietOptions(cameras_); }
    static std::string package(TForm1& form) {
        return vorlind::packagePath(form.dataFolderPath().string(), vorlind::kGuestLibraryName);
    }
    static GuestLibrary library(TForm1& form) {
        return GuestLibrary(package(form), vorlind::kLibraryPasswordDefault);
    }
    // The file source and the mosaic, so that a frame given to the window becomes its output.
    static void showMosaicOfFiles(TForm1& form) {
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
    }
    static const Picture& output(TForm1& form) {
        return child<vorlind::ImageView>(form, "ImgViewDst")->shown();
    }

  private slots:
    void init() {
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        parts_->libraries.sheet = Picture(48, 48, kTile);
        home_ = vorlind::app::testing::freshDataHome();
    }

    void offByDefaultTheTileSetIsTheLibrarysAndNothingShows() {
        TForm1 form(options());
        form.show();
        QVERIFY(form.guests() != nullptr);
        QVERIFY(!form.guests()->options().on);
        // A guest package from another writer is left alone.
        library(form).add({frame(60, 60)});
        form.guests()->checkPackage();
        form.guests()->waitForPackageWork();
        showMosaicOfFiles(form);
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame(320, 240)));

        vorlind::MosaicState fresh;
        parts_->libraries.load(fresh, 0);
        const vorlind::MosaicState& s = form.state();
        QCOMPARE(s.tileCount, fresh.tileCount);
        QVERIFY(s.tileSheet == fresh.tileSheet);
        QVERIFY(s.loadedSheet == fresh.loadedSheet);
        QCOMPARE(s.index.order, fresh.index.order);
        QCOMPARE(s.index.brightness, fresh.index.brightness);
        QVERIFY(s.index.brightIndex == fresh.index.brightIndex);
        QCOMPARE(s.layout.samples, fresh.layout.samples);
        QVERIFY(allPixels(output(form), kTile));
        QVERIFY(!child<QToolButton>(form, "GuestBtn")->isVisible());
        QVERIFY(!child<QLabel>(form, "GuestMark")->isVisible());
        QCOMPARE(library(form).read().size(), std::size_t{1});
    }

    void aGuestJoinsIsShownReloadsAndLeaves() {
        TForm1 form(options());
        form.show();
        showMosaicOfFiles(form);
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame(320, 240)));
        GuestOptions o;
        o.on = true;
        o.automatic = true;
        form.guests()->setOptions(o);
        form.guests()->waitForPackageWork();
        QVERIFY(child<QToolButton>(form, "GuestBtn")->isVisible());
        QVERIFY(child<QLabel>(form, "GuestMark")->isVisible());
        const int libraryTiles = form.state().tileCount;

        // Trigger to tile set, end to end: crop, package write, merge.
        QElapsedTimer clock;
        clock.start();
        form.takeGuestPicture();
        form.guests()->waitForPackageWork();
        qInfo("trigger to tile set: %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(form.state().tileCount, libraryTiles + 1);
        QCOMPARE(library(form).read().size(), std::size_t{1});
        QCOMPARE(form.guests()->newestTile(), libraryTiles + 1);
        // Shown at once: the next frame's output holds the guest, where every library tile is one colour.
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame(320, 240)));
        QVERIFY(!allPixels(output(form), kTile));

        // Another writer adds one: noticed and merged.
        library(form).add({Picture(60, 60, Bgr{200, 200, 10})});
        form.guests()->checkPackage();
        form.guests()->waitForPackageWork();
        QCOMPARE(form.state().tileCount, libraryTiles + 2);
        QCOMPARE(form.guests()->guestsNewestFirst().size(), std::size_t{2});

        // Deleted: out of the tile set at once, out of the package once written.
        const std::uint64_t newest = form.guests()->guestsNewestFirst().front().first;
        form.guests()->deleteGuests({newest});
        QCOMPARE(form.state().tileCount, libraryTiles + 1);
        form.guests()->waitForPackageWork();
        QCOMPARE(library(form).read().size(), std::size_t{1});
        form.guests()->deleteAll();
        QCOMPARE(form.state().tileCount, libraryTiles);
        form.guests()->waitForPackageWork();
        QVERIFY(!std::filesystem::exists(package(form)));
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame(320, 240)));
        QVERIFY(allPixels(output(form), kTile));
    }

    void turningGuestsOffTakesThemOutAndTheSettingsKeepTheOptions() {
        {
            TForm1 form(options());
            form.show();
            library(form).add({frame(60, 60), frame(80, 60)});
            GuestOptions o;
            o.on = true;
            o.places = 7;
            o.key = QStringLiteral("PgDown");
            o.showNewS = 0;
            form.guests()->setOptions(o);
            form.guests()->waitForPackageWork();
            QCOMPARE(form.state().tileCount, parts_->libraries.sheetTiles + 2);
            QVERIFY(form.SaveConfiguration());
            o.on = false;
            form.guests()->setOptions(o);
            QCOMPARE(form.state().tileCount, parts_->libraries.sheetTiles);
        }
        // The next start reads them back: guests on, and merged as soon as the package is read.
        TForm1 again(options());
        again.show();
        QVERIFY(again.guests()->options().on);
        QCOMPARE(again.guests()->options().places, 7);
        QCOMPARE(again.guests()->options().key, QStringLiteral("PgDown"));
        QCOMPARE(again.guests()->options().showNewS, 0);
        again.guests()->waitForPackageWork();
        QCOMPARE(again.state().tileCount, parts_->libraries.sheetTiles + 2);
    }

    void theGuestKeyActsOnTheOutputViewOnly() {
        TForm1 form(options());
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        showMosaicOfFiles(form);
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame(320, 240)));
        GuestOptions o;
        o.on = true;
        form.guests()->setOptions(o);
        form.guests()->waitForPackageWork();
        const int before = form.state().tileCount;
        // Another control has the focus: the key is not taken.
        child<QCheckBox>(form, "FileSourceBox")->setFocus();
        QTest::keyClick(&form, Qt::Key_Space);
        form.guests()->waitForPackageWork();
        QCOMPARE(form.state().tileCount, before);
        auto* view = child<vorlind::ImageView>(form, "ImgViewDst");
        view->setFocus();
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Space);
        form.guests()->waitForPackageWork();
        QCOMPARE(form.state().tileCount, before + 1);
        // Another key than the chosen one does nothing.
        QTest::keyClick(view, Qt::Key_B);
        form.guests()->waitForPackageWork();
        QCOMPARE(form.state().tileCount, before + 1);
    }
};

QTEST_MAIN(GuestsTest)
#include "guests_test.moc"
