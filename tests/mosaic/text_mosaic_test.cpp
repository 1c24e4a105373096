// The text mosaic: page text, layout in plain and motion mode, drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "mosaic/text_mosaic.h"

namespace vorlind {
namespace {

std::shared_ptr<TextFont> font() {
    static auto f = std::make_shared<TextFont>("Arial");
    return f;
}

constexpr int kBase = 32, kSmall = 16;  // 24 and 12 points at 96 pixels per inch

TEST(TextMosaic, PageText) {
    EXPECT_EQ(pageText(""), U"DEMO ");
    EXPECT_EQ(pageText("A"), U"A ");
    EXPECT_EQ(pageText("Hello and goodbye"), U"Hello and goodbye ");
    EXPECT_EQ(pageText("caf\xc3\xa9"), U"caf\u00e9 ");
    EXPECT_EQ(pageText("a\xe9z"), U"a\u00e9z ");  // a stray Latin-1 byte stands for itself
    // Control characters have no letter: dropped, also as a stray byte (0x85, C1).
    EXPECT_EQ(pageText("a\tb\r\nc\x7f"
                       "d\x85"),
              U"abcd ");
    EXPECT_EQ(pageText("\t\n"), U"DEMO ");
    EXPECT_EQ(TextFont::pixelsForPoints(24), kBase);
    EXPECT_EQ(TextFont::pixelsForPoints(12), kSmall);
}

TEST(TextMosaic, TextFrameIs120Wide) {
    EXPECT_EQ(makeTextFrame(Picture(864, 648)).height(), 90);
    EXPECT_EQ(makeTextFrame(Picture(864, 486)).height(), 68);  // 67.5 to even
    EXPECT_EQ(makeTextFrame(Picture(1440, 900)).width(), 120);
    EXPECT_TRUE(makeTextFrame(Picture()).empty());
    // A frame so wide that the height rounds to no row has no text frame.
    EXPECT_EQ(makeTextFrame(Picture(1600, 10)).height(), 1);  // 0.75
    EXPECT_TRUE(makeTextFrame(Picture(2400, 10)).empty());    // 0.5 to even
}

TEST(TextMosaic, PlainPageFillsLinesFromTheLeftMargin) {
    TextMosaic tm(font());
    const std::u32string text = pageText("Hello and goodbye");
    const TextLayout l = tm.layout(Picture(120, 90), 864, 648, text, 20);
    EXPECT_TRUE(l.letters.empty());
    EXPECT_EQ(l.linePitch, static_cast<int>(std::lround(font()->lineHeight(kBase) * 0.8)));
    ASSERT_GT(l.lines.size(), 5u);
    std::u32string joined;
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        const auto& line = l.lines[i];
        EXPECT_EQ(line.x, 10);
        EXPECT_EQ(line.y, 24 + static_cast<int>(i) * l.linePitch);
        ASSERT_FALSE(line.text.empty());
        EXPECT_NE(line.text.front(), U' ') << i;
        // A line ends with the letter that reaches the width limit.
        EXPECT_GE(font()->textWidth(line.text, kBase), 864 - 24);
        EXPECT_LT(font()->textWidth(line.text.substr(0, line.text.size() - 1), kBase), 864 - 24);
        joined += line.text;
    }
    // The last line fits: y + pitch <= height + 12 for every line drawn, and not for the next.
    const int lastY = l.lines.back().y;
    EXPECT_LE(lastY, 648 + 12);
    EXPECT_GT(lastY + 2 * l.linePitch, 648 + 12);
    // The letters run on through the text from line to line; only spaces at line starts are dropped.
    auto letters = [](const std::u32string& t) {
        std::u32string out;
        for (char32_t ch : t)
            if (ch != U' ') out += ch;
        return out;
    };
    std::u32string expected;
    while (expected.size() < joined.size() + text.size()) expected += text;
    EXPECT_EQ(letters(expected).substr(0, letters(joined).size()), letters(joined));
}

TEST(TextMosaic, MotionPageHasSeventeenPixelCellsAndRestartsTheText) {
    TextMosaic tm(font());
    const Picture frame(120, 90, {100, 100, 100});
    Picture page;
    tm.render(frame, 864, 648, pageText("A"), 20, page);  // plain page, remembers the frame
    const TextLayout l = tm.layout(frame, 864, 648, pageText("A"), 20);
    ASSERT_FALSE(l.letters.empty());
    int firstLine = 0;
    for (const auto& letter : l.letters) firstLine += letter.cy == 24;
    EXPECT_EQ(firstLine, 50);  // x = 0, 17, ..., 833
    EXPECT_EQ(l.letters[0].cx, 10);
    EXPECT_EQ(l.letters[49].cx, 833 + 10);
    for (std::size_t i = 0; i < l.letters.size(); ++i) {
        EXPECT_EQ(l.letters[i].ch, i % 2 == 0 ? U'A' : U' ') << "every second cell empty";
        EXPECT_FALSE(l.letters[i].large) << "unchanged picture";
    }
    // Every page starts at the first letter.
    tm.render(frame, 864, 648, pageText("xyz"), 20, page);
    EXPECT_EQ(tm.layout(frame, 864, 648, pageText("xyz"), 20).letters[0].ch, U'x');
}

TEST(TextMosaic, RightToLeftLinesReadInTheirVisualOrder) {
    // Hebrew letters (no joined forms): each line, plain or in cells, is its letters in reverse order.
    TextMosaic tm(font());
    const std::u32string text = pageText("\u05d0\u05d1\u05d2 \u05d3\u05d4");
    const Picture frame(120, 90, {100, 100, 100});
    std::u32string logical;
    while (logical.size() < 200) logical += text;
    const TextLayout plain = tm.layout(frame, 864, 648, text, 20);
    ASSERT_FALSE(plain.lines.empty());
    const std::u32string& first = plain.lines[0].text;
    EXPECT_EQ(first,
              std::u32string(logical.rbegin() + static_cast<std::ptrdiff_t>(logical.size() - first.size()),
                             logical.rend()));

    Picture page;
    tm.render(frame, 864, 648, text, 20, page);
    const TextLayout cells = tm.layout(frame, 864, 648, text, 20);
    std::u32string firstLine;
    for (const auto& letter : cells.letters)
        if (letter.cy == 24) firstLine += letter.ch;
    ASSERT_EQ(firstLine.size(), 50u);
    EXPECT_EQ(firstLine, std::u32string(logical.rend() - 50, logical.rend()));
    // A left-to-right text keeps its order (the cells test above).
}

TEST(TextMosaic, ALetterIsLargeWhereAChannelBrightenedByTheThreshold) {
    struct Case {
        int threshold;
        int dr, dg, db;
        bool large;
    };
    const Case cases[] = {
        {20, 0, 0, 0, false},          {20, 19, 19, 19, false}, {20, 0, 20, 0, true},
        {20, -100, -100, -100, false}, {20, -50, 0, 25, true},  {0, 0, 0, 0, true},
        {0, -1, -1, -1, false},        {0, -1, -1, 0, true},
    };
    for (const Case& c : cases) {
        TextMosaic tm(font());
        const Picture before(120, 90, {100, 100, 100});
        const Picture after(120, 90,
                            {std::uint8_t(100 + c.db), std::uint8_t(100 + c.dg), std::uint8_t(100 + c.dr)});
        Picture page;
        tm.render(before, 864, 648, pageText("ab"), c.threshold, page);
        const TextLayout l = tm.layout(after, 864, 648, pageText("ab"), c.threshold);
        ASSERT_FALSE(l.letters.empty());
        for (const auto& letter : l.letters)
            ASSERT_EQ(letter.large, c.large) << c.threshold << " " << c.dr << c.dg << c.db;
    }
}

TEST(TextMosaic, PositionsOutsideEitherFrameKeepSmallLetters) {
    TextMosaic tm(font());
    Picture page;
    tm.render(Picture(120, 10, {0, 0, 0}), 864, 648, pageText("a"), 20, page);  // a short previous frame
    const TextLayout l = tm.layout(Picture(120, 90, {255, 255, 255}), 864, 648, pageText("a"), 20);
    bool anyLarge = false, anySmall = false;
    for (const auto& letter : l.letters) (letter.large ? anyLarge : anySmall) = true;
    EXPECT_TRUE(anyLarge);  // inside both: brightened
    EXPECT_TRUE(anySmall);  // below the previous frame
}

TEST(TextMosaic, DegenerateTextsAndPagesEnd) {
    TextMosaic tm(font());
    const TextLayout spaces = tm.layout(Picture(120, 90), 864, 648, pageText("   "), 20);
    for (const auto& line : spaces.lines) EXPECT_TRUE(line.text.empty());
    const TextLayout tiny = tm.layout(Picture(120, 90), 100, 5, pageText("abc"), 20);
    EXPECT_EQ(tiny.lines.size(), 1u) << "the first line is always drawn";
}

// Bounding box of the non-white pixels.
Rect inkBox(const Picture& p) {
    int x0 = p.width(), y0 = p.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) != Bgr{255, 255, 255}) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    return x1 < 0 ? Rect{} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(TextMosaic, LettersTheFaceLacksComeFromAFallbackFace) {
    // The page's face has no Arabic, no snowman and no smiling face; the installed fallbacks do.
    // A private-use letter that no face has gives the missing-letter box.
    const auto drawn = [](char32_t c) {
        Picture page(60, 60, {255, 255, 255});
        font()->drawCentredText(page, std::u32string(1, c), 30, 30, kBase);
        return page;
    };
    const Picture box = drawn(U'\ue000');
    for (const char32_t c : {U'\u0628', U'\u2603', U'\u263a'}) {
        const Picture letter = drawn(c);
        EXPECT_NE(inkBox(letter).w, 0) << std::hex << static_cast<unsigned>(c);
        EXPECT_NE(letter, box) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TextMosaic, DrawingIsBlackOnWhiteAndCentred) {
    Picture page(100, 100, {255, 255, 255});
    font()->drawCentredText(page, U"H", 50, 50, kBase);
    const Rect ink = inkBox(page);
    ASSERT_GT(ink.w, 5);
    EXPECT_NEAR(ink.x + ink.w / 2.0, 50, 2.5);
    bool black = false;
    for (int y = ink.y; y < ink.y + ink.h; ++y)
        for (int x = ink.x; x < ink.x + ink.w; ++x) {
            const Bgr c = page.pixel(x, y);
            EXPECT_TRUE(c.r == c.g && c.g == c.b) << "grey only";
            black |= c.r < 40;
        }
    EXPECT_TRUE(black);
    // A letter at the edge is clipped, not drawn outside.
    Picture edge(10, 10, {255, 255, 255});
    font()->drawCentredText(edge, U"W", 0, 0, kBase);
    font()->drawCentredText(edge, U"W", 10, 10, kBase);

    TextMosaic tm(font());
    Picture page1(3, 3, {0, 0, 0});
    tm.render(Picture(120, 90), 864, 648, pageText(""), 20, page1);
    EXPECT_EQ(page1.width(), 864);
    EXPECT_EQ(page1.height(), 648);
    EXPECT_EQ(page1.pixel(2, 2), (Bgr{255, 255, 255}));
    const Rect pageInk = inkBox(page1);
    EXPECT_GE(pageInk.x, 10);
    EXPECT_LE(pageInk.x, 14);  // the margin plus a letter's side bearing
}

}  // namespace
}  // namespace vorlind
