/*
 * Turns a text into a page of letters whose sizes show where the picture has brightened. pageText
 * decodes the text, layout places its letters, and render draws that layout through TextFont and
 * then keeps the frame as the one the next page is compared with. While no previous frame is held,
 * layout makes full lines of large text; afterwards it puts single letters on a grid. TextFont
 * finds its faces through fontconfig and caches each drawn glyph by size and code point, so its
 * measuring calls also change its state.
 */
#include "mosaic/text_mosaic.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "mosaic/error.h"
#include "mosaic/rounding.h"

namespace vorlind {

namespace {

// A default Glyph draws nothing and does not move the pen; glyph() caches one like that for a
// letter that fails to load.
struct Glyph {
    int left = 0, top = 0;  // bitmap origin relative to the pen on the baseline
    int width = 0, rows = 0;
    int advance = 0;
    std::vector<std::uint8_t> coverage;  // rows x width, 0..255
};

// Whole pixels above and below the baseline. Both count away from it, so their sum is the line
// height.
struct SizeMetrics {
    int ascent = 0, descent = 0;
};

// Right-to-left scripts read right to left: the letters of a line in the order they are shown, left
// to right (Arabic letters in their joined forms). A line without such letters is left as it is.
std::u32string visualOrder(std::u32string line) {
    // Letters outside right-to-left scripts need neither reordering nor joining, so most lines end
    // here.
    const bool rtl = std::any_of(line.begin(), line.end(),
                                 [](char32_t c) { return FRIBIDI_IS_RTL(fribidi_get_bidi_type(c)); });
    if (!rtl) return line;
    std::vector<FriBidiChar> logical(line.begin(), line.end()), visual(line.size());
    // A neutral direction lets FriBidi take the line's direction from its first strongly directed
    // letter.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (!fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &direction,
                         visual.data(), nullptr, nullptr, nullptr))
        return line;
    // The result has as many entries as the input, which layout relies on when it puts the letters
    // back one by one.
    return {visual.begin(), visual.end()};
}

}  // namespace

// Owns the FreeType library, every face opened from it and the fontconfig list. The glyph and
// metrics caches are not trimmed while the font lives.
struct TextFont::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string file;
    // The size last set on `face`, 0 before the first. Fallback faces are not tracked here.
    int currentPixels = 0;
    std::unordered_map<std::uint64_t, Glyph> glyphs;  // key: pixels << 32 | code point
    std::unordered_map<int, SizeMetrics> metrics;
    // fontconfig's fallback list for the family, best first; its faces are loaded when a letter needs
    // them (null: not loaded yet, or not usable).
    FcFontSet* fallbacks = nullptr;
    // Both vectors run parallel to fallbacks->fonts. The flag tells a face that failed from one
    // not yet asked for, so a bad file is opened once.
    std::vector<FT_Face> fallbackFaces;
    std::vector<bool> fallbackTried;

    // Faces go before the library, because FT_Done_FreeType releases any that are left and their
    // handles would then dangle. This also runs when the TextFont constructor throws halfway,
    // hence the null checks.
    ~Impl() {
        for (FT_Face f : fallbackFaces)
            if (f) FT_Done_Face(f);
        if (fallbacks) FcFontSetDestroy(fallbacks);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // The face to draw `c` with: the family's own, else the first fallback that has the letter, else
    // the family's own (which draws its missing-letter box).
    FT_Face faceFor(char32_t c) {
        // FreeType gives glyph index 0 for a letter the face lacks.
        if (FT_Get_Char_Index(face, c) != 0 || !fallbacks) return face;
        for (int i = 0; i < fallbacks->nfont; ++i) {
            FcCharSet* charset = nullptr;
            // The pattern's character set answers without opening the font file, so a face is
            // loaded only for a letter it is listed to have.
            if (FcPatternGetCharSet(fallbacks->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                !FcCharSetHasChar(charset, c))
                continue;
            FT_Face f = fallbackFace(i);
            // The opened face has the last word; if it lacks the letter after all, the search goes
            // on down the list.
            if (f && FT_Get_Char_Index(f, c) != 0) return f;
        }
        return face;
    }

    FT_Face fallbackFace(int i) {
        const auto at = static_cast<std::size_t>(i);
        if (fallbackTried[at]) return fallbackFaces[at];
        // Set before the attempt, so that each early return below is remembered as a failure.
        fallbackTried[at] = true;
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetString(fallbacks->fonts[i], FC_FILE, 0, &path) != FcResultMatch || !path)
            return nullptr;
        // One file may hold several faces; without this property the index stays 0, the first.
        FcPatternGetInteger(fallbacks->fonts[i], FC_INDEX, 0, &index);
        FT_Face f = nullptr;
        if (FT_New_Face(library, reinterpret_cast<const char*>(path), index, &f) != 0) return nullptr;
        // Only scalable faces: a face of fixed bitmap sizes cannot follow the page's sizes.
        if (!FT_IS_SCALABLE(f)) {
            FT_Done_Face(f);
            return nullptr;
        }
        fallbackFaces[at] = f;
        return f;
    }

    void setPixels(int pixels) {
        if (pixels == currentPixels) return;
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) throw Error("font size refused");
        currentPixels = pixels;
    }

    const SizeMetrics& sizeMetrics(int pixels) {
        auto it = metrics.find(pixels);
        if (it != metrics.end()) return it->second;
        setPixels(pixels);
        SizeMetrics m;
        // FreeType measures in 1/64 pixel, and adding 63 before the shift rounds up: 1409 (22.02
        // pixels) gives 23. The descender is negative below the baseline, so it is negated first.
        m.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        m.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        return metrics.emplace(pixels, m).first->second;
    }

    // The reference stays valid while the cache grows, since unordered_map does not move its
    // elements.
    const Glyph& glyph(char32_t c, int pixels) {
        const std::uint64_t key = static_cast<std::uint64_t>(pixels) << 32 | c;
        auto it = glyphs.find(key);
        if (it != glyphs.end()) return it->second;
        setPixels(pixels);
        Glyph g;
        FT_Face from = faceFor(c);
        // A fallback face keeps a size of its own, so it is set for each new glyph. If it is
        // refused, the family's face serves, which setPixels has already brought to this size.
        if (from != face && FT_Set_Pixel_Sizes(from, 0, static_cast<FT_UInt>(pixels)) != 0) from = face;
        if (FT_Load_Char(from, c, FT_LOAD_DEFAULT | FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot slot = from->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            // Rounded to the nearest pixel: 1165 / 64 = 18.2 gives 18.
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            // A bitmap in another format leaves width and rows at 0: the letter takes its advance
            // but shows no ink.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                g.width = static_cast<int>(bm.width);
                g.rows = static_cast<int>(bm.rows);
                // Copied because the slot's bitmap lasts only until the face loads its next glyph,
                // and packed to `width` bytes a row because the source pitch can differ.
                g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
                for (int y = 0; y < g.rows; ++y)
                    for (int x = 0; x < g.width; ++x)
                        g.coverage[static_cast<std::size_t>(y) * g.width + x] =
                            bm.buffer[static_cast<std::ptrdiff_t>(y) * bm.pitch + x];
            }
        }
        return glyphs.emplace(key, std::move(g)).first->second;
    }
};

TextFont::TextFont(const std::string& family) : impl_(std::make_unique<Impl>()) {
    // Ask fontconfig for the face that stands in for the family.
    std::string file;
    int index = 0;
    if (FcInit()) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
        if (pattern) {
            // Both substitutions must come before sorting and matching, which expect a pattern
            // completed by the configuration and the defaults.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            // FcTrue trims fonts that add no letters to those before them, which keeps the search
            // in faceFor short.
            impl_->fallbacks = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
            if (impl_->fallbacks) {
                impl_->fallbackFaces.assign(static_cast<std::size_t>(impl_->fallbacks->nfont), nullptr);
                impl_->fallbackTried.assign(static_cast<std::size_t>(impl_->fallbacks->nfont), false);
            }
            if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
                FcChar8* path = nullptr;
                // The path belongs to the pattern, so it is copied before the pattern is
                // destroyed.
                if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                    file = reinterpret_cast<const char*>(path);
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pattern);
        }
    }
    // Also the outcome when fontconfig does not start or the name cannot be parsed, as `file` is
    // then still empty.
    if (file.empty()) throw Error("no font found for \"" + family + "\"");
    if (FT_Init_FreeType(&impl_->library) != 0) throw Error("FreeType could not start");
    if (FT_New_Face(impl_->library, file.c_str(), index, &impl_->face) != 0)
        throw Error("cannot load the font " + file);
    impl_->file = file;
}

TextFont::~TextFont() = default;

int TextFont::pixelsForPoints(int points) {
    // 24 points give 32 pixels and 12 points give 16, the two sizes render draws with.
    return static_cast<int>(roundDiv(static_cast<std::int64_t>(points) * 96, 72));
}

int TextFont::lineHeight(int pixels) {
    const SizeMetrics& m = impl_->sizeMetrics(pixels);
    return m.ascent + m.descent;
}

int TextFont::ascent(int pixels) {
    return impl_->sizeMetrics(pixels).ascent;
}

// Sums the same whole-pixel advances that drawText moves its pen by, without kerning, so measured
// and drawn widths agree.
int TextFont::textWidth(std::u32string_view text, int pixels) {
    int w = 0;
    for (char32_t c : text) w += impl_->glyph(c, pixels).advance;
    return w;
}

void TextFont::drawText(Picture& page, int left, int top, std::u32string_view text, int pixels) {
    const int baseline = top + ascent(pixels);
    int pen = left;
    for (char32_t c : text) {
        const Glyph& g = impl_->glyph(c, pixels);
        // `top` counts upwards from the baseline while page rows count downwards, hence the
        // subtraction.
        const int gx = pen + g.left, gy = baseline - g.top;
        // Clips to the page: a glyph starting at row -3 begins with its own row 3. The columns are
        // treated alike.
        for (int y = std::max(0, -gy); y < g.rows && gy + y < page.height(); ++y) {
            std::uint8_t* row = page.row(gy + y);
            const std::uint8_t* cov = g.coverage.data() + static_cast<std::size_t>(y) * g.width;
            for (int x = std::max(0, -gx); x < g.width && gx + x < page.width(); ++x) {
                // The share of the page's colour that remains under the ink. Coverage 128 on white
                // keeps 127: (255 * 127 + 127) / 255 = 127, where the added 127 rounds to nearest.
                const unsigned keep = 255u - cov[x];
                if (keep == 255u) continue;
                std::uint8_t* p = row + 3 * (gx + x);
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] * keep + 127u) / 255u);
            }
        }
        pen += g.advance;
    }
}

void TextFont::drawCentredText(Picture& page, std::u32string_view text, int cx, int cy, int pixels) {
    const int w = textWidth(text, pixels), h = lineHeight(pixels);
    // Doubling the centre keeps the half pixel of an odd width until the rounding: centre 10 and
    // width 15 give 5 / 2 = 2.5, so left is 2.
    const int left = static_cast<int>(roundDiv(2 * cx - w, 2));
    const int top = static_cast<int>(roundDiv(2 * cy - h, 2));
    drawText(page, left, top, text, pixels);
}

const std::string& TextFont::fileName() const {
    return impl_->file;
}

std::u32string pageText(std::string_view text) {
    // UTF-8 to code points; a byte that does not decode stands for itself (Latin-1), as typed text from
    // older settings would.
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0fu : extra == 1 ? b & 0x1fu : b;
        // Rejects continuation bytes without a lead byte, and the values 0xc0, 0xc1 and above
        // 0xf4, which start no valid sequence.
        bool ok = b < 0x80 || (b >= 0xc2 && b <= 0xf4);
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                ok = false;
            else
                c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
        }
        if (!ok) {
            // Only one byte is consumed, so decoding resumes at the very next one: 0xe9 followed
            // by "t" gives U+00E9 and then "t".
            c = b;
            ++i;
        } else {
            i += 1 + extra;
        }
        // Control characters (tab, line breaks and the like) have no letter to draw.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
        out.push_back(c);
    }
    // Also reached when the text held nothing but control characters, so the result is never
    // empty.
    if (out.empty()) return U"DEMO ";
    // Layout repeats the text end to end; the space keeps the last word apart from the first.
    out.push_back(U' ');
    return out;
}

// The font must not be null, as layout uses it without a check.
TextMosaic::TextMosaic(std::shared_ptr<TextFont> font) : font_(std::move(font)) {}

// Reads the previous frame but leaves it as it is; render replaces it. The position in the text
// carries over from line to line and wraps at its end.
TextLayout TextMosaic::layout(const Picture& textFrame, int width, int height, const std::u32string& text,
                              int threshold) {
    TextLayout out;
    const int base = TextFont::pixelsForPoints(kBasePoints);
    // Lines are set at 80 percent of the line height: 37 pixels give 29.6, so 30.
    out.linePitch = static_cast<int>(roundDiv(static_cast<std::int64_t>(font_->lineHeight(base)) * 8, 10));
    if (text.empty() || width <= 0 || height <= 0) return out;
    // One scale serves both axes, since the text frame keeps the page's proportions. For a page
    // 1920 wide it is 0.0625, and x = 136 falls on 8.5, read at pixel 8.
    const float scale = static_cast<float>(textFrame.width()) / static_cast<float>(width);
    const bool plain = prevTextFrame_.width() == 0;
    const std::size_t n = text.size();
    std::size_t c = 0;
    int y = 24;
    // The test comes last, so even a very low page gets one line.
    do {
        if (plain) {
            std::u32string line;
            int lineWidth = 0;
            std::size_t sinceGrowth = 0;  // a text of spaces or zero-width letters must not loop for ever
            // A line grows until it is at least width - 24 wide; its last letter may pass the page
            // edge, where drawText clips it.
            while (lineWidth < width - 24 && sinceGrowth <= n) {
                line.push_back(text[c]);
                c = (c + 1) % n;
                // A line does not begin with a space; the text position still moves past it.
                if (line == U" ") line.clear();
                const int w = font_->textWidth(line, base);
                // More than one full round of the text without a gain in width ends the line.
                sinceGrowth = w > lineWidth ? 0 : sinceGrowth + 1;
                lineWidth = w;
            }
            out.lines.push_back({kLeftMargin, y, visualOrder(std::move(line))});
        } else {
            const std::size_t firstOfLine = out.letters.size();
            // Letters stand 17 pixels apart whatever their width: a page 640 wide has x from 0 to
            // 612, which is 37 letters.
            for (int x = 0; x < width - 24; x += kLetterPitch) {
                const int fx = static_cast<int>(roundHalfEven(static_cast<double>(x) * scale));
                const int fy = static_cast<int>(roundHalfEven(static_cast<double>(y) * scale));
                bool large = false;
                // A position outside either frame keeps its letter small.
                if (textFrame.contains(fx, fy) && prevTextFrame_.contains(fx, fy)) {
                    const Bgr now = textFrame.pixel(fx, fy), before = prevTextFrame_.pixel(fx, fy);
                    // The differences are signed, so only brightening counts: with threshold 20, a
                    // channel going from 100 to 130 makes the letter large, while 130 to 100
                    // leaves it small.
                    large = now.r - before.r >= threshold || now.g - before.g >= threshold ||
                            now.b - before.b >= threshold;
                }
                out.letters.push_back({x + kLeftMargin, y, text[c], large});
                c = (c + 1) % n;
            }
            // The line's letters take their places in the order they are read.
            std::u32string line;
            for (std::size_t i = firstOfLine; i < out.letters.size(); ++i) line.push_back(out.letters[i].ch);
            line = visualOrder(std::move(line));
            // Only the characters move; each place keeps the size that the picture gave it.
            for (std::size_t i = firstOfLine; i < out.letters.size(); ++i)
                out.letters[i].ch = line[i - firstOfLine];
        }
        // The last line may reach up to 12 pixels beyond the page. With pitch 30 and height 480, y
        // runs from 24 to 444, as 474 + 30 exceeds 492.
        y += out.linePitch;
    } while (out.linePitch > 0 && y + out.linePitch <= height + kBasePoints / 2);
    return out;
}

void TextMosaic::render(const Picture& textFrame, int width, int height, const std::u32string& text,
                        int threshold, Picture& page) {
    const TextLayout l = layout(textFrame, width, height, text, threshold);
    if (page.width() != width || page.height() != height) page.reset(width, height);
    page.fill({255, 255, 255});
    const int base = TextFont::pixelsForPoints(kBasePoints),
              small = TextFont::pixelsForPoints(kBasePoints / 2);
    // Layout fills only one of the two lists, so just one of these loops draws.
    for (const auto& line : l.lines) font_->drawText(page, line.x, line.y, line.text, base);
    for (const auto& letter : l.letters)
        font_->drawCentredText(page, std::u32string_view(&letter.ch, 1), letter.cx, letter.cy,
                               letter.large ? base : small);
    // Must follow layout; stored earlier, the frame would be compared with itself and no change
    // would show.
    prevTextFrame_ = textFrame;
}

}  // namespace vorlind
