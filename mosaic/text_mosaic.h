// The text mosaic: a white page covered with the letters of a text, large where the picture has
// brightened since the previous page and small elsewhere. Letters are drawn with FreeType in the face
// that fontconfig picks for "Arial" (a metric-compatible face on Linux), at 96 pixels per inch; a
// letter that face lacks comes from the first face of fontconfig's fallback list that has it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mosaic/picture.h"
#include "mosaic/text_frame.h"

namespace vorlind {

// One loaded font face with a glyph cache. Not thread-safe; one per owner.
class TextFont {
  public:
    // Loads the face fontconfig matches for `family`; throws Error when there is none.
    explicit TextFont(const std::string& family = "Arial");
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Pixel em size for a size in points at 96 pixels per inch: MulDiv(points, 96, 72).
    static int pixelsForPoints(int points);

    // The line height (ascent + descent) and the advance width of a text at an em size in pixels.
    int lineHeight(int pixels);
    int ascent(int pixels);
    int textWidth(std::u32string_view text, int pixels);

    // Draws antialiased black text with the top-left corner of its line box at (left, top), clipped.
    void drawText(Picture& page, int left, int top, std::u32string_view text, int pixels);
    // Draws text so that the middle of its extent (width x line height) lies on (cx, cy).
    void drawCentredText(Picture& page, std::u32string_view text, int cx, int cy, int pixels);

    const std::string& fileName() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The text of the page: the given text and one space, or "DEMO " for an empty one. UTF-8 in; control
// characters are dropped.
std::u32string pageText(std::string_view text);

// Where the letters of one page go.
struct TextLayout {
    struct Line {
        int x, y;  // top-left corner
        std::u32string text;
    };
    struct Letter {
        int cx, cy;  // centre
        char32_t ch;
        bool large;
    };
    int linePitch = 0;
    std::vector<Line> lines;      // plain mode (no previous frame)
    std::vector<Letter> letters;  // motion mode
};

class TextMosaic {
  public:
    static constexpr int kBasePoints = 24;
    static constexpr int kLetterPitch = 17;
    static constexpr int kLeftMargin = 10;

    explicit TextMosaic(std::shared_ptr<TextFont> font);

    // Lays out a page of width x height for `textFrame` against the previous frame; threshold is
    // changeThreshold of the static-motion slider's position (matcher.h).
    TextLayout layout(const Picture& textFrame, int width, int height, const std::u32string& text,
                      int threshold);

    // Draws the page into `page` (its memory is reused when the size is unchanged) and makes `textFrame`
    // the previous frame.
    void render(const Picture& textFrame, int width, int height, const std::u32string& text, int threshold,
                Picture& page);

    const Picture& previousFrame() const { return prevTextFrame_; }
    void forgetPreviousFrame() { prevTextFrame_ = Picture(); }

  private:
    std::shared_ptr<TextFont> font_;
    Picture prevTextFrame_;
};

}  // namespace vorlind
