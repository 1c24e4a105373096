// The smoke test's check: the snapshots that the real program wrote of its output view show a
// mosaic (a busy picture of many colours with the hard edges of tiles) that changes between frames.
#include <QDir>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <cstdlib>

namespace {

struct Measure {
    int colours = 0;         // distinct colours
    double edgeShare = 0.0;  // share of horizontal neighbours that differ by more than 60 in a channel
};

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

double changedShare(const QImage& a, const QImage& b) {
    long changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return static_cast<double>(changed) / (static_cast<double>(a.width()) * a.height());
}

}  // namespace

class SnapshotCheck : public QObject {
    Q_OBJECT
  private slots:
    void outputShowsAChangingMosaic() {
        const QDir shots(qEnvironmentVariable("VORLIND_SNAPSHOTS"));
        const QImage first(shots.filePath("output-1.png"));
        const QImage second(shots.filePath("output-2.png"));
        QVERIFY2(!first.isNull() && !second.isNull(), "the program wrote no snapshots");
        QVERIFY(QImage(shots.filePath("window.png")).width() >= 1000);
        QCOMPARE(first.size(), second.size());
        QVERIFY(first.width() > 300 && first.height() > 200);

        for (const QImage* image : {&first, &second}) {
            const Measure m = measure(image->convertToFormat(QImage::Format_RGB32));
            qInfo("%d colours, edge share %.4f", m.colours, m.edgeShare);
            QVERIFY2(m.colours > 1000, qPrintable(QString("only %1 colours").arg(m.colours)));
            QVERIFY2(m.edgeShare > 0.02, qPrintable(QString("edge share %1").arg(m.edgeShare)));
        }
        const double changed = changedShare(first.convertToFormat(QImage::Format_RGB32),
                                            second.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(changed > 0.05, qPrintable(QString("only %1 of the pixels changed").arg(changed)));
    }
};

QTEST_GUILESS_MAIN(SnapshotCheck)
#include "snapshot_check.moc"
