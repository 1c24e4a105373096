// The status panel's text while recording: it blinks with the seconds and tells the frames dropped.
#include <QtTest>

#include "app/recording_status.h"

// Runs recordingStatusText over a table of seconds and dropped-frame counts: in these rows an odd
// second gives the text, an even one gives an empty string, and the dropped count is added when it
// is above zero.
class RecordingStatusTest : public QObject {
    Q_OBJECT
  private slots:
    void blinksWithTheSeconds_data() {
        QTest::addColumn<int>("second");
        QTest::addColumn<qint64>("dropped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("odd second") << 1 << qint64(0) << " Recording";
        QTest::newRow("last second") << 59 << qint64(0) << " Recording";
        QTest::newRow("first second") << 0 << qint64(0) << "";
        QTest::newRow("even second") << 58 << qint64(0) << "";
        // A count of one takes the singular "frame", while 12 below takes the plural.
        QTest::newRow("one frame dropped") << 3 << qint64(1) << " Recording (1 frame dropped)";
        QTest::newRow("frames dropped") << 3 << qint64(12) << " Recording (12 frames dropped)";
        // An even second blanks the dropped count too, not just the word.
        QTest::newRow("frames dropped, even second") << 4 << qint64(12) << "";
    }
    void blinksWithTheSeconds() {
        QFETCH(int, second);
        QFETCH(qint64, dropped);
        QFETCH(QString, expected);
        QCOMPARE(vorlind::app::recordingStatusText(second, dropped), expected);
    }
};

QTEST_GUILESS_MAIN(RecordingStatusTest)
#include "recording_status_test.moc"
