// The smoke test's check: the snapshots that the real program wrote of its output view show a
// mosaic (a busy picture of many colours with the hard edges of tiles) that changes between frames.
#include <QDir>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <cstdlib>

namespace {

// Judges pictures by plain pixel statistics with loose limits. The tests load PNG files from the
// folder named in VORLIND_SNAPSHOTS, which must have been written before this runs. The start
// picture is held against the logo file; the two output pictures each pass through measure() and
// are then compared with each other. They are converted to RGB32 before their pixels are read, so
// alpha plays no part in counting or comparing colours.
struct Measure {
    int colours = 0;         // distinct colours
    double edgeShare = 0.0;  // share of horizontal neighbours that differ by more than 60 in a channel
};

// Each pixel is paired with its right neighbour, giving (width - 1) * height pairs. A row of greys
// 0, 0, 100, 100 has 2 colours and 1 edge in 3 pairs, a share of 0.33; a step of exactly 60 is no
// edge. A null image gives zeros.
Measure measure(const QImage& image) {
    Measure m;
    QSet<QRgb> colours;
    long edges = 0, pairs = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            colours.insert(c);
            if (x + 1 < image.width()) {
                const QRgb n = image.pixel(x + 1, y);
                ++pairs;
                if (std::abs(qRed(c) - qRed(n)) > 60 || std::abs(qGreen(c) - qGreen(n)) > 60 ||
                    std::abs(qBlue(c) - qBlue(n)) > 60)
                    ++edges;
            }
        }
    }
    m.colours = static_cast<int>(colours.size());
    m.edgeShare = pairs > 0 ? static_cast<double>(edges) / pairs : 0.0;
    return m;
}

// Both images must have the same size and at least one pixel: b is read at a's coordinates and the
// count is divided by a's area.
double changedShare(const QImage& a, const QImage& b) {
    long changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return static_cast<double>(changed) / (static_cast<double>(a.width()) * a.height());
}

// Mean absolute channel difference between `shot` and `picture` scaled into the place a view gives it:
// fitted whole with its aspect kept, centred.
double meanDifferenceFitted(const QImage& shot, const QImage& picture) {
    // A 400 x 200 picture in a 300 x 300 shot is fitted to 300 x 150 and placed at (0, 75).
    const QSize fitted = picture.size().scaled(shot.size(), Qt::KeepAspectRatio);
    const QPoint at((shot.width() - fitted.width()) / 2, (shot.height() - fitted.height()) / 2);
    const QImage scaled = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0.0;
    long n = 0;
    for (int y = 2; y < fitted.height() - 2; y += 3) {
        for (int x = 2; x < fitted.width() - 2; x += 3) {
            const QRgb a = shot.pixel(at.x() + x, at.y() + y);
            const QRgb b = scaled.pixel(x, y);
            sum +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            // Three channels went into the sum, so n counts channels and the result stays within 0
            // to 255.
            n += 3;
        }
    }
    // A fitted side of 4 pixels or less leaves no samples; 255 is the largest possible difference,
    // so the caller's limit fails.
    return n > 0 ? sum / n : 255.0;
}

}  // namespace

class SnapshotCheck : public QObject {
    Q_OBJECT
  private slots:
    void firstStartShowsTheLogo() {
        const QDir shots(qEnvironmentVariable("VORLIND_SNAPSHOTS"));
        const QImage start = QImage(shots.filePath("start.png")).convertToFormat(QImage::Format_RGB32);
        const QImage logo =
            QImage(qEnvironmentVariable("VORLIND_LOGO")).convertToFormat(QImage::Format_RGB32);
        QVERIFY2(!start.isNull(), "the program wrote no snapshot of its first start");
        QVERIFY(!logo.isNull());
        const Measure m = measure(start);
        QVERIFY2(m.colours > 1000, qPrintable(QString("only %1 colours: not the logo").arg(m.colours)));
        const double difference = meanDifferenceFitted(start, logo);
        qInfo("mean difference from the logo %.1f", difference);
        QVERIFY2(difference < 25.0, qPrintable(QString("mean difference from the logo %1").arg(difference)));
    }

    void outputShowsAChangingMosaic() {
        const QDir shots(qEnvironmentVariable("VORLIND_SNAPSHOTS"));
        const QImage first(shots.filePath("output-1.png"));
        const QImage second(shots.filePath("output-2.png"));
        QVERIFY2(!first.isNull() && !second.isNull(), "the program wrote no snapshots");
        // A missing file loads as a null image of width 0, so this covers that case as well.
        QVERIFY(QImage(shots.filePath("window.png")).width() >= 1000);
        QCOMPARE(first.size(), second.size());
        QVERIFY(first.width() > 300 && first.height() > 200);

        for (const QImage* image : {&first, &second}) {
            const Measure m = measure(image->convertToFormat(QImage::Format_RGB32));
            qInfo("%d colours, edge share %.4f", m.colours, m.edgeShare);
            QVERIFY2(m.colours > 1000, qPrintable(QString("only %1 colours").arg(m.colours)));
            QVERIFY2(m.edgeShare > 0.02, qPrintable(QString("edge share %1").arg(m.edgeShare)));
        }
        // The size checks above make the comparison valid. Two shots of the same frame give 0; at
        // 400 x 300 more than 6000 pixels have to differ.
        const double changed = changedShare(first.convertToFormat(QImage::Format_RGB32),
                                            second.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(changed > 0.05, qPrintable(QString("only %1 of the pixels changed").arg(changed)));
    }
};

QTEST_GUILESS_MAIN(SnapshotCheck)
#include "snapshot_check.moc"
