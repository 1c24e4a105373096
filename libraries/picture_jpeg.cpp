// JPEG pictures through TurboJPEG, both ways: decoding (scaled for tiles, CMYK and YCCK, EXIF
// orientation) and encoding (in strips on the worker pool for a large picture).
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libraries/exif_orientation.h"
#include "libraries/jpeg_first_scans.h"
#include "libraries/jpeg_segments.h"
#include "libraries/jpeg_strips.h"
#include "libraries/picture_formats.h"
#include "mosaic/worker_pool.h"

namespace vorlind {

namespace {

struct TjDeleter {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// The scans (SOS segments) of a JPEG stream; counting stops past `stopAfter`.
int countJpegScans(std::span<const std::uint8_t> b, int stopAfter) {
    int scans = 0;
    walkJpegSegments(b, [&](std::uint8_t marker, std::span<const std::uint8_t>) {
        if (marker == 0xDA) ++scans;
        return scans <= stopAfter;
    });
    return scans;
}

// Whether the header holds Adobe's APP14 segment, whose CMYK samples are stored inverted.
bool hasAdobeMarker(std::span<const std::uint8_t> b) {
    bool found = false;
    walkJpegSegments(b, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
        if (marker == 0xEE && payload.size() >= 12 && std::memcmp(payload.data(), "Adobe", 5) == 0)
            found = true;
        return !found && marker != 0xDA;
    });
    return found;
}

// A CMYK or YCCK picture: the decoder gives CMYK (YCCK converted), which becomes BGR here.
void decodeCmykJpeg(tjhandle tj, std::span<const std::uint8_t> bytes, Picture& pic) {
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(pic.width()) * pic.height() * 4);
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), cmyk.data(), pic.width(),
                      pic.width() * 4, pic.height(), TJPF_CMYK, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING)
        throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj));
    const bool inverted = hasAdobeMarker(bytes);
    for (int y = 0; y < pic.height(); ++y)
        cmykToBgr(cmyk.data() + static_cast<std::size_t>(y) * pic.width() * 4, pic.row(y), pic.width(),
                  inverted);
}

}  // namespace

Picture decodeJpeg(std::span<const std::uint8_t> bytes, int minShortSide, const DecodeLimits& limits) {
    if (countJpegScans(bytes, kMaxJpegScans) > kMaxJpegScans)
        throw PictureError("unsupported JPEG picture: more than " + std::to_string(kMaxJpegScans) + " scans");
    if (limits.refuseCutShort &&
        !walkJpegSegments(bytes, [](std::uint8_t, std::span<const std::uint8_t>) { return true; }))
        throw PictureError("damaged JPEG picture: data ends early");
    const int orientation = jpegExifOrientation(bytes);
    TjHandle tj(tjInitDecompress());
    if (!tj) throw PictureError("cannot start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h,
                            &subsamp, &colorspace) != 0)
        throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj.get()));

    // The full size counts too: a progressive JPEG keeps coefficients for the whole picture whatever
    // the scale it is decoded at.
    checkDeclaredSize(w, h, limits, "JPEG");
    int outW = w, outH = h;
    if (minShortSide > 0) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        // The smallest scale that still gives the shorter side minShortSide pixels.
        for (int i = 0; i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
            if (std::min(sw, sh) >= std::min({minShortSide, w, h}) &&
                static_cast<std::int64_t>(sw) * sh < static_cast<std::int64_t>(outW) * outH) {
                outW = sw;
                outH = sh;
            }
        }
    }

    if (limits.reserve) {
        // A progressive file keeps the coefficients of the whole picture (two bytes a sample).
        const std::int64_t coefficients = subsamp == TJSAMP_GRAY ? 2 : subsamp == TJSAMP_444 ? 6 : 3;
        const bool progressive = countJpegScans(bytes, 1) > 1;
        // Turning a picture on its side takes a second one.
        limits.reserve(std::int64_t{outW} * outH * (orientation >= 5 ? 7 : 4) +
                       (progressive ? std::int64_t{w} * h * coefficients : 0));
    }

    // A progressive picture wanted at 1/8 scale only needs its first scans.
    if (minShortSide > 0 && outW == (w + 7) / 8 && outH == (h + 7) / 8 && (w > 8 || h > 8)) {
        Picture fast = decodeProgressiveEighth(bytes, limits);
        if (!fast.empty()) return orientedPicture(std::move(fast), orientation);
    }

    // TurboJPEG's own scan limit (500) stays on as a second guard.
    Picture pic(outW, outH);
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        decodeCmykJpeg(tj.get(), bytes, pic);
        return orientedPicture(std::move(pic), orientation);
    }
    if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), pic.data(), outW,
                      static_cast<int>(pic.stride()), outH, TJPF_BGR, TJFLAG_LIMITSCANS) != 0) {
        // A warning (for instance data that ends early) still leaves a usable picture.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING)
            throw PictureError(std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj.get()));
    }
    return orientedPicture(std::move(pic), orientation);
}

std::vector<std::uint8_t> encodeJpeg(const Picture& pic, int quality) {
    if (pic.empty()) throw PictureError("cannot save an empty picture");
    // A picture of two strips or more is encoded on the worker pool's threads.
    const int strips = std::min(WorkerPool::shared().threads(), pic.height() / kJpegStripRows);
    if (strips > 1) return encodeJpegInStrips(pic, quality, strips);
    struct TjCompressDeleter {
        void operator()(void* h) const { tjDestroy(h); }
    };
    std::unique_ptr<void, TjCompressDeleter> tj(tjInitCompress());
    if (!tj) throw PictureError("cannot start the JPEG encoder");
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(tj.get(), pic.data(), pic.width(), static_cast<int>(pic.stride()), pic.height(),
                              TJPF_BGR, &buf, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
    if (r != 0) throw PictureError(std::string("cannot encode JPEG: ") + tjGetErrorStr2(tj.get()));
    return std::vector<std::uint8_t>(buf, buf + size);
}

}  // namespace vorlind
