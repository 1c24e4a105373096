// Frames that carry their number, and a recording read back frame by frame: ten blocks in two rows
// of five, block b white when bit b of the frame number is set. A file read back then shows which
// frames it holds and whether they are in order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "mosaic/picture.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"

namespace vorlind::test {

inline constexpr int kBits = 10;

inline Rect markBlock(int w, int h, int bit) {
    const int bw = w / 5, bh = h / 2;
    return {(bit % 5) * bw, (bit / 5) * bh, bw, bh};
}

inline Picture markedFrame(int w, int h, int number) {
    Picture p(w, h);
    for (int b = 0; b < kBits; ++b)
        if (number & (1 << b)) fillRect(p, markBlock(w, h, b), Bgr{255, 255, 255});
    return p;
}

inline int frameMark(const Picture& p) {
    int number = 0;
    for (int b = 0; b < kBits; ++b) {
        const Rect r = markBlock(p.width(), p.height(), b);
        if (p.pixel(r.x + r.w / 2, r.y + r.h / 2).g > 128) number |= 1 << b;
    }
    return number;
}

struct ReadBack {
    bool opened = false;
    int frames = 0;             // frames decoded
    int inOrder = 0;            // leading frames whose marks are 0, 1, 2, ... (modulo 1024)
    double durationFrames = 0;  // the duration the file states, in frames
};

inline ReadBack readBack(const std::string& path) {
    ReadBack out;
    VideoReader r;
    try {
        r.open(path);
    } catch (const Error&) {
        return out;
    }
    out.opened = true;
    out.durationFrames = static_cast<double>(r.durationUs()) * r.frameRate() / 1e6;
    Picture p;
    std::int64_t ts = 0;
    bool ordered = true;
    while (r.read(p, ts)) {
        if (ordered && frameMark(p) == out.frames % (1 << kBits))
            ++out.inOrder;
        else
            ordered = false;
        ++out.frames;
    }
    return out;
}

inline const CodecInfo& codecFor(const std::string& code) {
    const int i = findCodec(code);
    if (i < 0) throw std::runtime_error("no codec " + code);
    return availableCodecs()[static_cast<std::size_t>(i)];
}

}  // namespace vorlind::test
