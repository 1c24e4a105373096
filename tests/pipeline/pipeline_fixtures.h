// Shared fixtures of the pipeline tests: a small solid-colour tile set, a temporary folder and short
// clips made with the ffmpeg program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"
#include "temp_dir.h"

namespace vorlind::test {

// A library of solid tiles, one per colour, tileWidth pixels square, in a sheet of sheetSize x
// sheetSize cells (unused cells black), with the geometry for `tilesAcross` at `ratio`.
inline MosaicState solidTileState(const std::vector<Bgr>& colours, int tileWidth, int sheetSize,
                                  int tilesAcross, float ratio) {
    MosaicState s;
    createWorkBitmaps(s);
    Picture sheet(sheetSize * tileWidth, sheetSize * tileWidth);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int n = static_cast<int>(i);
        fillRect(sheet, {(n / sheetSize) * tileWidth, (n % sheetSize) * tileWidth, tileWidth, tileWidth},
                 colours[i]);
    }
    installTileSheet(s, sheet, tileWidth, static_cast<int>(colours.size()), sheetSize);
    s.videoRatio = ratio;
    Picture output;
    setMosaicValues(s, tilesAcross, output);
    return s;
}

// A picture whose pixel (x, y) is unique for x, y < 256: blue = x, green = y, red = x ^ y.
inline Picture gradient(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y,
                       Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                           static_cast<std::uint8_t>(x ^ y)});
    return p;
}

// Runs the ffmpeg program quietly with `args` (inputs and output); true on success.
inline bool runFfmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A test-pattern clip of `frames` frames of w x h at `rate` fps, with a sound track as long as the
// video (plain PCM: an encoder with a delay would make the muxer skip video timestamps), encoded with
// `codec` into `path` (the container follows the extension).
inline bool makeClip(const std::string& path, int w, int h, int rate, int frames, const std::string& codec) {
    const std::string seconds = std::to_string(static_cast<double>(frames) / rate);
    return runFfmpeg("-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                     ":rate=" + std::to_string(rate) +
                     " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + seconds + " -frames:v " +
                     std::to_string(frames) + " -c:v " + codec + " -c:a pcm_s16le '" + path + "'");
}

}  // namespace vorlind::test
