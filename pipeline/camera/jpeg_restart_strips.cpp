/*
 * Parses a JPEG frame's header and scan far enough to know where its restart markers fall, and
 * builds smaller JPEGs from the intervals between them. parseRestartLayout() comes first: it walks
 * the segments up to the scan, then the scan data marker by marker, and yields a layout only when
 * each expected marker was found in turn. Its offsets point into the same buffer, so cutRows() and
 * stripJpeg() rely on that buffer being unchanged. cutRows() tells which MCU rows begin an
 * interval, and stripJpeg() copies the header and the intervals between two such rows.
 */
#include "pipeline/camera/jpeg_restart_strips.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vorlind::camera {
namespace {

std::size_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::size_t{b[at]} << 8 | b[at + 1];
}

// Progressive, lossless or arithmetic-coded frames, a height given only after the scan, and markers
// without a length (none belongs before the scan).
bool cannotCut(std::uint8_t marker) {
    const bool otherFrame =
        marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    const bool noLength =
        marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
    return otherFrame || noLength || marker == 0xDC;
}

}  // namespace

std::optional<JpegRestartLayout> parseRestartLayout(std::span<const std::uint8_t> b) {
    // The loop below starts at offset 2, behind the start marker checked here.
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    JpegRestartLayout l;
    int components = 0;
    int hMax = 1, vMax = 1;
    bool vertical = false;
    std::size_t at = 2;
    // The segments up to the scan.
    for (;;) {
        if (at + 4 > b.size() || b[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        // Extra 0xFF bytes may pad the space before a marker, so only one byte is skipped and the
        // next 0xFF is tried as the marker's first byte.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = be16(b, at + 2);
        // The length counts its own two bytes. Below 2 it would make n wrap around; with the end
        // checked as well, each payload read below stays inside the buffer.
        if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
        const std::size_t p = at + 4;  // the payload
        const std::size_t n = length - 2;
        if (marker == 0xC0 || marker == 0xC1) {
            if (components != 0 || n < 6 || b[p] != 8) return std::nullopt;
            l.heightAt = p + 1;
            l.height = static_cast<int>(be16(b, p + 1));
            l.width = static_cast<int>(be16(b, p + 3));
            components = b[p + 5];
            if (l.height == 0 || l.width == 0 || components < 1 || components > 4 ||
                n != 6 + 3 * static_cast<std::size_t>(components))
                return std::nullopt;
            int hMin = 4, vMin = 4;
            for (int c = 0; c < components; ++c) {
                const int h = b[p + 7 + 3 * c] >> 4, v = b[p + 7 + 3 * c] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
                hMin = std::min(hMin, h);
                vMin = std::min(vMin, v);
            }
            // 4:2:0 has vertical factors 2 and 1 and sets this; 4:2:2 has 1 throughout and does
            // not.
            vertical = vMin != vMax;
        } else if (cannotCut(marker)) {
            return std::nullopt;
        } else if (marker == 0xDD) {
            if (n != 2) return std::nullopt;
            l.restartInterval = static_cast<int>(be16(b, p));
        } else if (marker == 0xDA) {
            // One scan of all components, the whole spectrum.
            if (components == 0 || n < 1 || b[p] != components ||
                n != 4 + 2 * static_cast<std::size_t>(components))
                return std::nullopt;
            const std::size_t s = p + 1 + 2 * static_cast<std::size_t>(components);
            if (b[s] != 0 || b[s + 1] != 63 || b[s + 2] != 0) return std::nullopt;
            l.scanData = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    if (l.restartInterval == 0) return std::nullopt;
    // One component alone is coded block by block, whatever its sampling factors say.
    if (components == 1) {
        hMax = vMax = 1;
        vertical = false;
    }
    l.mcuWidth = 8 * hMax;
    l.mcuHeight = 8 * vMax;
    l.verticalUpsampling = vertical;
    // Partial MCUs at the right and bottom edges count as whole ones. A 1920x1080 frame in 4:2:0
    // has 16x16 MCUs, so 120 per row and (1080 + 15) / 16 = 68 rows.
    l.mcusPerRow = (l.width + l.mcuWidth - 1) / l.mcuWidth;
    l.mcuRows = (l.height + l.mcuHeight - 1) / l.mcuHeight;
    const std::int64_t mcus = static_cast<std::int64_t>(l.mcusPerRow) * l.mcuRows;
    // The last interval may be shorter and has no marker after it. With 8160 MCUs and an interval
    // of 120 there are 68 intervals and 67 markers.
    const std::int64_t intervals = (mcus + l.restartInterval - 1) / l.restartInterval;

    // The scan's data, its restart markers in turn, then the end marker. 0xFF 0x00 is a stuffed byte.
    l.restarts.reserve(static_cast<std::size_t>(
        std::min<std::int64_t>(intervals - 1, static_cast<std::int64_t>(b.size() / 2))));
    // Inside entropy-coded data a 0xFF byte is the only one that can begin a marker, so memchr
    // jumps from one to the next.
    at = l.scanData;
    for (;;) {
        const auto* ff = static_cast<const std::uint8_t*>(std::memchr(b.data() + at, 0xFF, b.size() - at));
        if (!ff) return std::nullopt;
        at = static_cast<std::size_t>(ff - b.data());
        if (at + 1 >= b.size()) return std::nullopt;
        const std::uint8_t next = b[at + 1];
        if (next == 0x00) {
            at += 2;
        } else if (next == 0xFF) {
            ++at;
        } else if (next >= 0xD0 && next <= 0xD7) {
            // A marker out of turn or one too many means lost data: the whole decode deals with it.
            if (next - 0xD0 != static_cast<int>(l.restarts.size() % 8) ||
                static_cast<std::int64_t>(l.restarts.size()) + 1 >= intervals)
                return std::nullopt;
            l.restarts.push_back(at);
            at += 2;
        } else if (next == 0xD9) {
            // Bytes after the end marker are ignored.
            l.scanEnd = at;
            break;
        } else {
            return std::nullopt;
        }
    }
    // Fewer markers than the header implies would shift the later intervals to wrong rows.
    if (static_cast<std::int64_t>(l.restarts.size()) != intervals - 1) return std::nullopt;
    return l;
}

std::vector<int> JpegRestartLayout::cutRows() const {
    std::vector<int> rows;
    if (mcusPerRow <= 0 || restartInterval <= 0) return rows;
    // Interval boundaries meet row starts every lcm(interval, row) MCUs.
    const std::int64_t step =
        std::lcm(static_cast<std::int64_t>(restartInterval), static_cast<std::int64_t>(mcusPerRow)) /
        mcusPerRow;
    for (std::int64_t r = 0; r < mcuRows; r += step) rows.push_back(static_cast<int>(r));
    return rows;
}

void stripJpeg(std::span<const std::uint8_t> b, const JpegRestartLayout& l, int firstRow, int endRow,
               std::vector<std::uint8_t>& out) {
    // The division is exact for rows from cutRows(). The end of the frame is handled apart because
    // its last interval may be short.
    const auto intervalOf = [&](int row) {
        if (row >= l.mcuRows) return l.restarts.size() + 1;
        return static_cast<std::size_t>(static_cast<std::int64_t>(row) * l.mcusPerRow / l.restartInterval);
    };
    const std::size_t first = intervalOf(firstRow), end = intervalOf(endRow);
    // Interval 0 follows the scan header directly; a later one starts behind the two bytes of its
    // marker.
    const auto startOf = [&](std::size_t k) { return k == 0 ? l.scanData : l.restarts[k - 1] + 2; };
    const auto endOf = [&](std::size_t k) { return k < l.restarts.size() ? l.restarts[k] : l.scanEnd; };

    out.clear();
    out.reserve(l.scanData + (endOf(end - 1) - startOf(first)) + 2);
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(l.scanData));
    // The last strip ends at the picture's edge, not at its last MCU's: rows 60 to 68 of a 1080
    // line frame with 16 line MCUs give 1080 - 960 = 120.
    const int height = std::min(endRow * l.mcuHeight, l.height) - firstRow * l.mcuHeight;
    out[l.heightAt] = static_cast<std::uint8_t>(height >> 8);
    out[l.heightAt + 1] = static_cast<std::uint8_t>(height & 0xFF);
    for (std::size_t k = first; k < end; ++k) {
        if (k > first) {
            out.push_back(0xFF);
            // A decoder expects the numbers to run from 0 to 7 and over again, beginning at 0 in
            // each JPEG, so the frame's own numbers cannot be kept.
            out.push_back(static_cast<std::uint8_t>(0xD0 + (k - first - 1) % 8));
        }
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(startOf(k)),
                   b.begin() + static_cast<std::ptrdiff_t>(endOf(k)));
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
}

}  // namespace vorlind::camera
