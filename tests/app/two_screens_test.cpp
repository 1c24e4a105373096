// The presentation on a second screen (two screens of the offscreen platform): by default on the other
// screen than the main window's, edge to edge there when borderless, moved by the Screen choice, and
// a small live copy of it in the main window meanwhile.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::TForm1;
using vorlind::app::testing::child;

class TwoScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    vorlind::app::testing::FakeParts parts_;

    vorlind::app::FormOptions options() { return parts_.quietOptions(cameras_); }

    static QScreen* screenNamed(const QString& name) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == name) return s;
        qFatal("no screen %s", qPrintable(name));
    }

  private slots:
    void init() { home_ = vorlind::app::testing::freshDataHome(); }

    void theShowGoesToTheOtherScreenEdgeToEdge() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        TForm1 form(options());
        form.show();
        QCOMPARE(form.screen()->name(), QStringLiteral("Desk"));
        auto* box = child<QComboBox>(form, "ScreenBox");
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("Desk (1600 x 900)"));
        QCOMPARE(box->itemText(1), QStringLiteral("Projector (1280 x 720)"));
        QCOMPARE(box->currentIndex(), 1);
        child<QCheckBox>(form, "CBBorder")->setChecked(true);
        child<QPushButton>(form, "FullScreenBtn")->click();
        QWidget* show = form.screenWindow();
        QCOMPARE(show->screen()->name(), QStringLiteral("Projector"));
        QCOMPARE(show->geometry(), screenNamed("Projector")->geometry());
        // The controls stay on their screen, and show the presentation small where the output was.
        QCOMPARE(form.screen()->name(), QStringLiteral("Desk"));
        auto* preview = child<QWidget>(form, "PresentationPreview");
        QVERIFY(preview->isVisible());
        QCOMPARE(preview->window(), &form);
        // Chosen while presenting: the show moves at once.
        box->setCurrentIndex(0);
        QCOMPARE(show->screen()->name(), QStringLiteral("Desk"));
        QCOMPARE(show->geometry(), screenNamed("Desk")->geometry());
        QTest::keyClick(show, Qt::Key_Escape);
        QVERIFY(!preview->isVisible());
    }

    // The preview paints what the output shows, without a copy of its own.
    void thePreviewShowsTheOutput() {
        TForm1 form(options());
        form.show();
        child<QPushButton>(form, "FullScreenBtn")->click();
        auto* output = child<vorlind::ImageView>(form, "ImgViewDst");
        output->setPicture(vorlind::Picture(64, 48, vorlind::Bgr{0, 0, 255}));
        auto* preview = child<QWidget>(form, "PresentationPreview");
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shot = preview->grab().toImage();
        QCOMPARE(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(255, 0, 0));
    }

    // Kept by name: a screen that is not there (the projector unplugged) gives the main window's screen;
    // --screen names one over the settings.
    void aScreenNotThereFallsBackToTheMainWindowsOne_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("shown");
        QTest::newRow("not there") << "HDMI-9"
                                   << ""
                                   << "Desk";
        QTest::newRow("kept") << "Desk"
                              << ""
                              << "Desk";
        QTest::newRow("none kept: the other") << ""
                                              << ""
                                              << "Projector";
        QTest::newRow("--screen") << "Desk"
                                  << "Projector"
                                  << "Projector";
    }
    void aScreenNotThereFallsBackToTheMainWindowsOne() {
        QFETCH(QString, stored);
        QFETCH(QString, option);
        QFETCH(QString, shown);
        const auto settings =
            std::filesystem::path(home_->path().toStdString()) / "BRK" / "Vorlind" / "Settings";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / "VRL.ini")
            << "[Settings]\nBorderless=1\nScreen=" << stored.toStdString() << "\n";
        vorlind::app::FormOptions o = options();
        o.screen = option;
        TForm1 form(o);
        form.show();
        QCOMPARE(form.presentationScreenName(), shown);
        child<QPushButton>(form, "FullScreenBtn")->click();
        QCOMPARE(form.screenWindow()->geometry(), screenNamed(shown)->geometry());
        QCOMPARE(child<QComboBox>(form, "ScreenBox")->currentData().toString(), shown);
        QCOMPARE(vorlind::app::screenEntryText("HDMI-1", {1920, 1080}),
                 QStringLiteral("HDMI-1 (1920 x 1080)"));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VORLIND_SOURCE_DIR "/tests/app/two_screens.json");
    QApplication app(argc, argv);
    TwoScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "two_screens_test.moc"
