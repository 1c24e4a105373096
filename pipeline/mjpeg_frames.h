// Motion JPEG frames through libjpeg-turbo: a BGR picture straight to one baseline JFIF picture in
// 4:2:0, with the library's vectorised colour conversion, downsampling and Huffman coding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "mosaic/error.h"
#include "mosaic/picture.h"

namespace vorlind {

class MjpegFrames {
  public:
    MjpegFrames();
    ~MjpegFrames();
    MjpegFrames(const MjpegFrames&) = delete;
    MjpegFrames& operator=(const MjpegFrames&) = delete;

    // Compresses the whole picture (any size, odd ones too). The bytes stay valid until the next call.
    // Throws RecordingError with the library's message.
    std::span<const std::uint8_t> encode(const Picture& picture);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vorlind
