// Picture files: recognising a picture's format by its first bytes or a file name's extension,
// decoding by content through the reader of each format (picture_jpeg.cpp, picture_png.cpp,
// picture_bmp.cpp, picture_heif.cpp, picture_webp.cpp, picture_tiff.cpp), reading files and writing
// them whole.
#include "libraries/picture_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "libraries/file_io.h"
#include "libraries/picture_formats.h"

namespace vorlind {

// Connects picture files with the format readers and writers. Reading goes by content: sniffFormat
// picks the decoder in decodePictureReduced, which the other decoding and reading functions end
// in. Writing goes by name: formatForExtension picks the encoder. File errors are turned into
// PictureError, so callers of the read and write functions can handle both kinds as one.
PictureFormat sniffFormat(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PictureFormat::jpeg;
    if (b.size() >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin()))
        return PictureFormat::png;
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return PictureFormat::bmp;
    // isHeif looks only at bytes 4 to 11, so the tests on the very first bytes are made before it
    // and win.
    if (isHeif(b)) return PictureFormat::heif;
    if (isWebp(b)) return PictureFormat::webp;
    if (isTiff(b)) return PictureFormat::tiff;
    return PictureFormat::unknown;
}

PictureFormat sniffFile(const std::string& path) {
    // The longest test needs 12 bytes, so 16 are enough.
    std::uint8_t head[16];
    // Never waits: a named pipe or a device is no picture file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return PictureFormat::unknown;
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that is read next.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PictureFormat::unknown;
    }
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // An empty file or a failed read gives unknown, and a short read is judged on the bytes that
    // came.
    return n > 0 ? sniffFormat(std::span(head, static_cast<std::size_t>(n))) : PictureFormat::unknown;
}

Picture decodePictureReduced(std::span<const std::uint8_t> bytes, int minShortSide,
                             const DecodeLimits& limits) {
    switch (sniffFormat(bytes)) {
        case PictureFormat::jpeg:
            return decodeJpeg(bytes, minShortSide, limits);
        case PictureFormat::png:
            return decodePng(bytes, minShortSide, limits);
        case PictureFormat::bmp:
            // The BMP reader takes no short side, so a caller must expect a picture larger than it
            // asked for.
            return decodeBmp(bytes, limits);
        case PictureFormat::heif:
            return decodeHeif(bytes, minShortSide, limits);
        case PictureFormat::webp:
            return decodeWebp(bytes, minShortSide, limits);
        case PictureFormat::tiff:
            return decodeTiff(bytes, minShortSide, limits);
        default:
            throw PictureError(kNotAPicture);
    }
}

Picture decodePicture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // A short side of 0 asks for no reduction.
    return decodePictureReduced(bytes, 0, limits);
}

Picture readPictureFileReduced(const std::string& path, int minShortSide, const DecodeLimits& limits) {
    std::vector<std::uint8_t> bytes;
    try {
        // The first bytes say whether the file is a picture at all, before the rest is read.
        bytes = readFileBytes(path, std::uint64_t{1} << 30,
                              [&](std::span<const std::uint8_t> head, std::uint64_t size) {
                                  // Throwing here abandons the read; the handler below puts the
                                  // path in front of the message.
                                  if (sniffFormat(head) == PictureFormat::unknown)
                                      throw PictureError(kNotAPicture);
                                  // Announces the file's own bytes; the decoder makes a further
                                  // call for its pictures, while these bytes are still held.
                                  if (limits.reserve) limits.reserve(static_cast<std::int64_t>(size));
                              });
    } catch (const FileError& e) {
        // Passed on as it is, while messages about the picture's content get the path added.
        throw PictureError(e.what());
    } catch (const PictureError& e) {
        throw PictureError(path + ": " + e.what());
    }
    try {
        return decodePictureReduced(bytes, minShortSide, limits);
    } catch (const PictureError& e) {
        throw PictureError(path + ": " + e.what());
    }
}

Picture readPictureFile(const std::string& path, const DecodeLimits& limits) {
    return readPictureFileReduced(path, 0, limits);
}

PictureFormat formatForExtension(std::string_view path) {
    const auto dot = path.find_last_of('.');
    // A slash after the last dot means that the dot belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return PictureFormat::unknown;
    std::string ext(path.substr(dot));
    // The unsigned parameter matters: tolower is undefined for the negative values a plain char
    // may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") return PictureFormat::jpeg;
    if (ext == ".png") return PictureFormat::png;
    if (ext == ".bmp") return PictureFormat::bmp;
    if (ext == ".heic" || ext == ".heif" || ext == ".avif") return PictureFormat::heif;
    if (ext == ".webp") return PictureFormat::webp;
    if (ext == ".tif" || ext == ".tiff") return PictureFormat::tiff;
    return PictureFormat::unknown;
}

void writePictureFile(const std::string& path, const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    // The picture is encoded in memory before the target is touched, so an unknown extension or a
    // failing encoder leaves an existing file as it was. Formats that can only be read, such as
    // ".webp", end in the default case too.
    switch (formatForExtension(path)) {
        case PictureFormat::bmp:
            bytes = encodeBmp(picture);
            break;
        case PictureFormat::png:
            bytes = encodePng(picture);
            break;
        case PictureFormat::jpeg:
            bytes = encodeJpeg(picture);
            break;
        default:
            throw PictureError("unknown picture type for " + path + " (use .bmp, .png or .jpg)");
    }
    try {
        writeFileAtomically(path, bytes);
    } catch (const FileError& e) {
        throw PictureError(e.what());
    }
}

}  // namespace vorlind
