// Which of FFmpeg's video encoders a recording may use, and how each is set up: the pixel format its
// players expect, the quality that keeps a mosaic's tiles sharp, the speed settings for live frames.
// Plain functions of FFmpeg's tables; callable from any thread. Internal to the recorder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pipeline/ffmpeg_util.h"

namespace vorlind {

// libavformat's AVI muxer; null when this FFmpeg build has none.
const AVOutputFormat* aviFormat();

// The encoders worth a trial: software video encoders whose stream the AVI muxer accepts, each with
// its AVI FourCC, in FFmpeg's order. Hardware encoders are left out (they take hardware frames), and
// so is SVT-AV1, which blocks for ever when it is closed before it has encoded a frame.
std::vector<std::pair<const AVCodec*, std::string>> aviEncoderCandidates();

// An opened encoder for w x h at `fps` frames per second in the recording's pixel format and quality,
// on `threads` threads (0: the codec's own choice), or null with `error` saying why (the encoder's
// refusal, or no picture format that players of the codec expect). The caller owns it.
ff::Encoder openEncoder(const AVCodec* c, int w, int h, int fps, int threads, bool globalHeader,
                        std::string& error);

}  // namespace vorlind
