// ImageView: the conversion of a BGR picture into the painted image, and the fitting into the view.
#include <QtTest>

#include "app/image_view.h"

class ImageViewTest : public QObject {
    Q_OBJECT
  private slots:
    void convertsEveryPixelWithItsChannels() {
        // Width 5 leaves padding at the end of each picture row.
        vorlind::Picture p(5, 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                p.setPixel(x, y, {std::uint8_t(10 * x), std::uint8_t(100 + y), std::uint8_t(250 - x - y)});
            }
        }
        QImage image;
        vorlind::pictureToImage(p, image);
        QCOMPARE(image.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                QCOMPARE(image.pixel(x, y), qRgb(250 - x - y, 100 + y, 10 * x));
            }
        }
        // A new size replaces the image; an empty picture clears it.
        vorlind::pictureToImage(vorlind::Picture(2, 7, {1, 2, 3}), image);
        QCOMPARE(image.size(), QSize(2, 7));
        QCOMPARE(image.pixel(1, 6), qRgb(3, 2, 1));
        vorlind::pictureToImage(vorlind::Picture(), image);
        QVERIFY(image.isNull());
    }

    void fitsThePictureKeepingItsAspect_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("wide view") << QSize(864, 648) << QSize(1000, 600) << QRect(100, 0, 800, 600);
        QTest::newRow("tall view") << QSize(864, 486) << QSize(432, 600) << QRect(0, 178, 432, 243);
        QTest::newRow("stretched up") << QSize(10, 10) << QSize(300, 200) << QRect(50, 0, 200, 200);
        QTest::newRow("exact") << QSize(64, 48) << QSize(64, 48) << QRect(0, 0, 64, 48);
        QTest::newRow("empty picture") << QSize(0, 0) << QSize(64, 48) << QRect();
    }
    void fitsThePictureKeepingItsAspect() {
        QFETCH(QSize, picture);
        QFETCH(QSize, view);
        QFETCH(QRect, expected);
        QCOMPARE(vorlind::ImageView::fittedRect(picture, view), expected);
    }

    void paintsThePictureAndTheBackground() {
        vorlind::ImageView view;
        view.resize(40, 20);
        view.setBackground(Qt::blue);
        view.setPicture(vorlind::Picture(2, 2, {0, 0, 255}));  // red, fitted to 20 x 20 in the middle
        const QImage shot = view.grab().toImage();
        QCOMPARE(shot.pixel(20, 10), qRgb(255, 0, 0));
        QCOMPARE(shot.pixel(2, 10), qRgb(0, 0, 255));
        QCOMPARE(shot.pixel(37, 10), qRgb(0, 0, 255));
        // A change in place shows after refresh().
        view.picture().fill({0, 255, 0});
        view.refresh();
        QCOMPARE(view.grab().toImage().pixel(20, 10), qRgb(0, 255, 0));
    }

    // A frame's clock stamp travels with its picture to the paint: reported once, by the paint that
    // first shows it; a frame replaced before any paint is counted, never reported as shown.
    void reportsEachFramePaintedOnce() {
        vorlind::ImageView view;
        view.resize(40, 20);
        QList<qint64> painted;
        connect(&view, &vorlind::ImageView::framePainted, this, [&](qint64 us) { painted.append(us); });
        view.picture() = vorlind::Picture(4, 2, {1, 2, 3});
        view.refresh(1000);
        view.refresh(2000);  // 1000 never reached the screen
        QCOMPARE(view.framesNeverPainted(), std::uint64_t{1});
        (void)view.grab();
        (void)view.grab();  // the same frame painted again (an expose) is not a new frame
        QCOMPARE(painted, QList<qint64>{2000});
        view.refresh();  // a picture that is no frame (the logo)
        (void)view.grab();
        view.refresh(3000);
        (void)view.grab();
        QCOMPARE(painted, (QList<qint64>{2000, 3000}));
        QCOMPARE(view.framesNeverPainted(), std::uint64_t{1});
    }
};

QTEST_MAIN(ImageViewTest)
#include "image_view_test.moc"
