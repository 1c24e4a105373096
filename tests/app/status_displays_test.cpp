// The window's running displays: the rate texts, the speed strip chart, the date panel and the size
// panel.
#include <QtTest>

#include <clocale>

#include "app/status_displays.h"

using vorlind::Bgr;

namespace {
// Feeds fixed rates, pen states, dates and sizes to the display functions and compares the texts,
// widths, rows and pixels that come out. The rate and column tests take their rows from the _data
// slot of the same name, which Qt Test runs first. Just the chart test carries state from step to
// step, as each plot moves the earlier columns left. Texts arrive as std::string and are turned
// into QString so that a failed comparison prints both sides.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

class StatusDisplaysTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // The month's name is the C locale's, whatever the machine's.
        std::setlocale(LC_TIME, "C");
    }

    void rateTextsHaveOneDecimal_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("panel");
        QTest::newRow("none") << 0.0 << "Speed: 0.0 fps"
                              << " 0.0 fps";
        QTest::newRow("half") << 7.5 << "Speed: 7.5 fps"
                              << " 7.5 fps";
        QTest::newRow("two digits") << 30.0 << "Speed: 30.0 fps"
                                    << " 30.0 fps";
        QTest::newRow("rounded") << 123.44 << "Speed: 123.4 fps"
                                 << " 123.4 fps";
    }
    void rateTextsHaveOneDecimal() {
        QFETCH(double, rate);
        QFETCH(QString, label);
        QFETCH(QString, panel);
        QCOMPARE(q(vorlind::speedLabelText(rate)), label);
        QCOMPARE(q(vorlind::fpsPanelText(rate)), panel);
    }

    // The expected rows fit 18 - rate * 18 / 15 with the fraction dropped and nothing below 0: 1
    // fps gives 16.8, so row 16; 14 fps gives 1.2, so row 1. Row 18, the last of 19, stands for an
    // empty column.
    void chartColumnTop_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("top");
        QTest::newRow("0 fps draws nothing") << 0.0 << 18;
        QTest::newRow("7.5 fps") << 7.5 << 9;
        QTest::newRow("1 fps") << 1.0 << 16;
        QTest::newRow("14 fps") << 14.0 << 1;
        QTest::newRow("15 fps") << 15.0 << 0;
        QTest::newRow("30 fps is clipped") << 30.0 << 0;
    }
    void chartColumnTop() {
        QFETCH(double, rate);
        QFETCH(int, top);
        QCOMPARE(vorlind::speedColumnTop(rate, 19), top);
    }

    void chartShiftsLeftAndDrawsTheNewestColumn() {
        vorlind::SpeedChart chart;
        const Bgr white{255, 255, 255}, pen{0, 128, 0};
        QCOMPARE(chart.picture().width(), 269);
        QCOMPARE(chart.picture().height(), 19);
        chart.plot(7.5, pen);
        for (int y = 0; y < 19; ++y)
            QVERIFY(chart.picture().pixel(268, y) == ((y >= 9 && y <= 17) ? pen : white));
        QVERIFY(chart.picture().pixel(267, 12) == white);

        chart.plot(0.0, pen);  // no rate: an empty column; the last one moved left
        for (int y = 0; y < 19; ++y) QVERIFY(chart.picture().pixel(268, y) == white);
        QVERIFY(chart.picture().pixel(267, 12) == pen);

        chart.plot(30.0, pen);  // full height: rows 0 to 17
        QVERIFY(chart.picture().pixel(268, 0) == pen);
        QVERIFY(chart.picture().pixel(268, 17) == pen);
        QVERIFY(chart.picture().pixel(268, 18) == white);
    }

    void chartPenColourLaterRuleWins() {
        const Bgr grey{128, 128, 128}, green{0, 128, 0}, blue{255, 0, 0}, white{255, 255, 255},
            yellow{0, 255, 255};
        // The cases show the order of the state's fields: dynamic detection, static detection,
        // threshold, measured value, camera running, file source. A value up to the threshold
        // counts as movement, so 0.5 moves and 1.0 is still. The last case has the camera stopped
        // as well, yet yellow wins over white.
        struct Case {
            const char* what;
            vorlind::SpeedPenState s;
            Bgr pen;
        } cases[] = {
            {"no motion detection", {false, false, 0.99, 0.0, true, false}, grey},
            {"dynamic, moving", {true, false, 0.99, 0.5, true, false}, green},
            {"dynamic, still", {true, false, 0.99, 1.0, true, false}, grey},
            {"static at the threshold counts as movement", {false, true, 0.99, 0.99, true, false}, blue},
            {"static after dynamic", {true, true, 0.99, 0.5, true, false}, blue},
            {"camera stopped", {true, false, 0.99, 0.5, false, false}, white},
            {"file source", {true, false, 0.99, 0.5, false, true}, yellow},
        };
        for (const Case& c : cases) QVERIFY2(vorlind::speedPenColour(c.s) == c.pen, c.what);
    }

    void datePanelTextAndWidth() {
        std::tm when{};
        // std::tm counts years from 1900 and months from 0, so 11 is December.
        when.tm_year = 2026 - 1900;
        when.tm_mon = 11;
        when.tm_mday = 14;
        when.tm_hour = 10;
        when.tm_min = 59;
        const std::string text = vorlind::dateText(when);
        QCOMPARE(q(text), QString(" 14 December 2026   10:59"));
        QCOMPARE(text.size(), std::size_t{25});
        QCOMPARE(vorlind::datePanelWidth(text), 144);  // 25 * 5.75 = 143.75

        // Cleared so that nothing of the first date stays; tm_mon is then 0, January. The day is
        // expected without a leading zero, the hour and minute with one.
        when = std::tm{};
        when.tm_year = 2027 - 1900;
        when.tm_mday = 5;
        when.tm_hour = 9;
        when.tm_min = 5;
        QCOMPARE(q(vorlind::dateText(when)), QString(" 5 January 2027   09:05"));
        QCOMPARE(vorlind::datePanelWidth(" 5 January 2027   09:05"), 132);  // 23 * 5.75 = 132.25
        QCOMPARE(vorlind::datePanelWidth("ab"), 12);  // 11.5: the half goes to the even 12
        // The two bytes C3 A4 are one letter in UTF-8. Counting bytes would give 21 * 5.75 =
        // 120.75 and so a width of 121.
        QCOMPARE(vorlind::datePanelWidth(" 5 m\xC3\xA4rz 2027   09:05"),
                 115);  // letters, not bytes: 20 * 5.75
    }

    void sizePanelText() {
        QCOMPARE(q(vorlind::sizePanelText({864, 648, 36, 27})),
                 QString(" Size: 864 x 648 px (36 x 27 tiles)"));
        // 486 is no multiple of the 24 pixels per tile seen above (864 / 36), so the tile counts
        // are printed as given.
        QCOMPARE(q(vorlind::sizePanelText({864, 486, 36, 20})),
                 QString(" Size: 864 x 486 px (36 x 20 tiles)"));
    }
};

QTEST_APPLESS_MAIN(StatusDisplaysTest)
#include "status_displays_test.moc"
