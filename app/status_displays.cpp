// The window's running displays.
#include "app/status_displays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "mosaic/rounding.h"
#include "pipeline/frame_rate.h"

namespace vorlind {

namespace {
// The format must take exactly one double. Text beyond 63 characters is cut.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
}  // namespace

std::string speedLabelText(double frameRate) {
    return format("Speed: %2.1f fps", frameRate);
}
std::string fpsPanelText(double frameRate) {
    return format(" %2.1f fps", frameRate);
}

// Bgr lists blue first, so {255, 0, 0} is blue and {0, 255, 255} is yellow. The tests run from
// weakest to strongest and each overwrites the pen, so their order is the precedence: with both
// motions on and moved, static motion's blue replaces green.
Bgr speedPenColour(const SpeedPenState& s) {
    Bgr pen{128, 128, 128};
    const bool moved = s.threshold >= s.similarity;
    if (s.dynamicMotion && moved) pen = Bgr{0, 128, 0};
    if (s.staticMotion && moved) pen = Bgr{255, 0, 0};
    if (!s.cameraRunning) pen = Bgr{255, 255, 255};
    if (s.fileSource) pen = Bgr{0, 255, 255};
    return pen;
}

SpeedChart::SpeedChart(int width, int height) : picture_(width, height, Bgr{255, 255, 255}) {}

// With 19 rows, a rate of 10 gives (15 - 10) * 18 / 15 = 6, so plot draws rows 6 to 17. A rate
// above 15 gives a negative value and is clipped to row 0.
int speedColumnTop(double frameRate, int height) {
    const double top =
        (FrameRateCounter::kFramesPerCount - frameRate) * (height - 1) / FrameRateCounter::kFramesPerCount;
    // Tested before the cast, because converting NaN or a value outside int's range is undefined.
    // Negative rates land here too.
    if (std::isnan(top) || top >= height - 1) return height - 1;  // nothing drawn
    if (top <= 0) return 0;                                       // clipped at the top
    return static_cast<int>(std::trunc(top));
}

void SpeedChart::plot(double frameRate, Bgr pen) {
    const int w = picture_.width(), h = picture_.height();
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = picture_.row(y);
        // Moves the row left by one pixel of three bytes. The ranges overlap, which a forward copy
        // allows because the destination starts before the source.
        std::copy(row + 3, row + 3 * w, row);
        picture_.setPixel(w - 1, y, Bgr{255, 255, 255});
    }
    // The line's end point, row h - 1, is not drawn.
    for (int y = std::max(speedColumnTop(frameRate, h), 0); y < h - 1; ++y) picture_.setPixel(w - 1, y, pen);
}

std::string dateText(const std::tm& when) {
    char month[128] = "";
    std::strftime(month, sizeof month, "%B", &when);
    char buf[256];
    // tm_year counts from 1900, so 124 prints as 2024. Hour and minute are padded to two digits,
    // the day is not.
    std::snprintf(buf, sizeof buf, " %d %s %04d   %02d:%02d", when.tm_mday, month, when.tm_year + 1900,
                  when.tm_hour, when.tm_min);
    return buf;
}

int datePanelWidth(const std::string& text) {
    // Characters, not bytes: a month name in UTF-8 may take several bytes a letter.
    std::int64_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "März" counts four
    // characters from five bytes.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    // Scaled to integers so that halves stay exact: 22 characters give 12650 / 100 = 126.5, which
    // rounds to the even 126.
    return static_cast<int>(roundDiv(chars * 575, 100));
}

std::string sizePanelText(const MosaicGeometry& g) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " Size: %d x %d px (%d x %d tiles)", g.mosaicWidth, g.mosaicHeight,
                  g.tilesX, g.tilesY);
    return buf;
}

}  // namespace vorlind
