// Writing and reading library packages with minizip.
#include "libraries/package.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "libraries/file_io.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "libraries/zip_crypto.h"
#include "libraries/zip_input.h"

namespace vorlind {

namespace {

constexpr const char* kSheetMember = "library.bmp";
constexpr const char* kDescriptionMember = "library.txt";
constexpr std::uint64_t kMaxDescriptionBytes = 64 * 1024;
constexpr std::uint64_t kMaxSheetBytes = std::uint64_t{kMaxSheetSide} * kMaxSheetSide * 4 + 4096;

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Writing -------------------------------------------------------------------------------------

struct ZipCloser {
    void operator()(void* z) const { zipClose(z, nullptr); }
};

std::vector<std::uint8_t> rawDeflate(std::span<const std::uint8_t> data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PackageError("cannot start compression");
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (r != Z_STREAM_END) throw PackageError("compression failed");
    return out;
}

zip_fileinfo nowInfo() {
    zip_fileinfo zi{};
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    zi.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    zi.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
    zi.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
    zi.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
    zi.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
    zi.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    return zi;
}

// Adds one member: Deflate, or stored when deflating does not make it smaller; encrypted under
// `password` (the member data is enciphered here and handed to minizip as raw data).
template <typename Failed>
void addMember(zipFile zf, const char* name, std::span<const std::uint8_t> data, const std::string& password,
               const Failed& failed) {
    const uLong crc = crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    std::vector<std::uint8_t> deflated = rawDeflate(data);
    const bool store = deflated.size() >= data.size();
    std::vector<std::uint8_t> body;
    const bool encrypt = !password.empty();
    if (encrypt) {
        ZipCrypto crypto(password);
        const auto header = crypto.makeHeader(static_cast<std::uint8_t>(crc >> 24));
        body.assign(header.begin(), header.end());
        const std::span<const std::uint8_t> plain = store ? data : std::span<const std::uint8_t>(deflated);
        body.insert(body.end(), plain.begin(), plain.end());
        crypto.encrypt(std::span(body).subspan(ZipCrypto::kHeaderSize));
    } else {
        body = store ? std::vector<std::uint8_t>(data.begin(), data.end()) : std::move(deflated);
    }
    const zip_fileinfo zi = nowInfo();
    errno = 0;
    if (zipOpenNewFileInZip4(zf, name, &zi, nullptr, 0, nullptr, 0, nullptr, store ? 0 : Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                             encrypt ? 1 : 0) != ZIP_OK)
        throw failed();
    std::size_t done = 0;
    while (done < body.size()) {
        const std::size_t n = std::min<std::size_t>(body.size() - done, 1 << 20);
        errno = 0;
        if (zipWriteInFileInZip(zf, body.data() + done, static_cast<unsigned>(n)) != ZIP_OK) throw failed();
        done += n;
    }
    errno = 0;
    if (zipCloseFileInZipRaw(zf, static_cast<uLong>(data.size()), crc) != ZIP_OK) throw failed();
}

// ---- Reading -------------------------------------------------------------------------------------

struct UnzCloser {
    void operator()(void* u) const { unzClose(u); }
};
using Unz = std::unique_ptr<void, UnzCloser>;

// The largest library.bmp a sheet of side `side` can need: 32 bits a pixel, plus room for the headers,
// a palette and whatever a BMP writer puts between them and the pixels.
std::uint64_t sheetBytesBound(std::int64_t side) {
    return static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side) * 4 + 64 * 1024;
}

// Where one member lies in the archive file, found in the central directory.
struct MemberEntry {
    unz64_file_pos position{};
    int copies = 0;
};

// Looks up both members by their exact names. A package holding either of them twice is refused:
// readers differ in which copy they take, so such an archive has no single meaning.
void findMembers(unzFile uf, MemberEntry& sheet, MemberEntry& description, const std::string& what) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) throw PackageError("damaged library package " + what);
    int r = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(uf);
    while (r == UNZ_OK) {
        char name[64];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw PackageError("damaged library package " + what);
        // Longer names are cut to the buffer; they can be neither member.
        const std::string_view entry(name, std::min<std::size_t>(info.size_filename, sizeof name - 1));
        for (auto [member, e] :
             {std::pair{kSheetMember, &sheet}, std::pair{kDescriptionMember, &description}}) {
            if (info.size_filename != std::strlen(member) || entry != member) continue;
            if (++e->copies > 1)
                throw PackageError("damaged library package " + what + ": it holds " + member + " twice");
            unzGetFilePos64(uf, &e->position);
        }
        r = unzGoToNextFile(uf);
    }
    if (r != UNZ_END_OF_LIST_OF_FILE) throw PackageError("damaged library package " + what);
}

// A member as read: its bytes (when kept) and the file range its stored data takes.
struct MemberData {
    std::vector<std::uint8_t> bytes;
    std::uint64_t begin = 0, end = 0;
};

// Reads one member's stored bytes as they lie in the archive (still enciphered and compressed).
std::vector<std::uint8_t> readRaw(unzFile uf, std::uint64_t size, MemberData& where,
                                  const std::string& what) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
        throw PackageError("damaged library package " + what);
    where.begin = unzGetCurrentFileZStreamPos64(uf);
    where.end = where.begin + size;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::size_t done = 0;
    int r = 0;
    while (done < out.size()) {
        r = unzReadCurrentFile(uf, out.data() + done,
                               static_cast<unsigned>(std::min<std::size_t>(out.size() - done, 1 << 20)));
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    unzCloseCurrentFile(uf);
    if (r < 0 || done != out.size()) throw PackageError("damaged library package " + what);
    return out;
}

// Inflates a raw Deflate stream that must give exactly `outSize` bytes, in pieces: memory grows with
// the data that really arrives, and a stream giving more than declared is stopped there. The CRC is
// taken on the way; the bytes are kept only when `keep`.
std::vector<std::uint8_t> inflateRaw(std::span<const std::uint8_t> in, std::uint64_t outSize, bool keep,
                                     uLong& crc, const std::string& what) {
    const auto damaged = [&] {
        return PackageError("cannot read library package " + what + ": wrong password or damaged archive");
    };
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw PackageError("cannot start decompression");
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    std::vector<std::uint8_t> out;
    // Deflate cannot expand its input more than 1032 times.
    if (keep)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(outSize, in.size() * 1032 + 1024)));
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(outSize + 1, 256 * 1024));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::uint64_t produced = 0;
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        // One byte more than still expected, so that a longer stream shows itself.
        const std::uint64_t room = std::min<std::uint64_t>(piece.size(), outSize - produced + 1);
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(room);
        r = inflate(&zs, Z_NO_FLUSH);
        const std::uint64_t n = room - zs.avail_out;
        if (r != Z_OK && r != Z_STREAM_END) throw damaged();
        if (n == 0 && r == Z_OK && zs.avail_in == 0) throw damaged();  // the stream ends early
        produced += n;
        if (produced > outSize) throw damaged();
        crc = crc32(crc, piece.data(), static_cast<uInt>(n));
        if (keep) out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (produced != outSize) throw damaged();
    return out;
}

MemberData readMember(unzFile uf, const MemberEntry& entry, const char* member, std::uint64_t maxBytes,
                      std::uint64_t fileSize, const std::string& password, const std::string& what, bool keep,
                      const std::string& tooLarge = {}) {
    if (entry.copies == 0) throw PackageError("damaged library package " + what + ": it holds no " + member);
    unz64_file_pos position = entry.position;
    unz_file_info64 info{};
    if (unzGoToFilePos64(uf, &position) != UNZ_OK ||
        unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw PackageError("damaged library package " + what);
    // Stored data is at most a little larger than the member (Deflate's worst case and the
    // encryption header), and never larger than the file it lies in.
    if (info.uncompressed_size > maxBytes || info.compressed_size > maxBytes + maxBytes / 64 + 1024)
        throw PackageError(tooLarge.empty() ? "library package " + what + ": " + member + " is too large"
                                            : tooLarge);
    if (info.compressed_size > fileSize) throw PackageError("damaged library package " + what);
    const bool encrypted = (info.flag & 1) != 0;
    if (info.compression_method == 99 || (info.flag & 0x40) != 0)
        throw PackageError("library package " + what + ": " + member +
                           " uses an encryption this program cannot read");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        throw PackageError("library package " + what + ": " + member + " uses an unknown compression");
    // The password is what marks a package as one of ours: a member stored in clear is not accepted.
    if (encrypted != !password.empty())
        throw PackageError("cannot read library package " + what + ": " + member +
                           (encrypted ? " is encrypted" : " is not encrypted"));

    MemberData result;
    std::vector<std::uint8_t> stored = readRaw(uf, info.compressed_size, result, what);
    std::span<std::uint8_t> body(stored);
    if (encrypted) {
        if (body.size() < ZipCrypto::kHeaderSize) throw PackageError("damaged library package " + what);
        ZipCrypto crypto(password);
        const std::uint8_t check = crypto.readHeader(body.first<ZipCrypto::kHeaderSize>());
        // The check byte is the CRC's high byte, or the time's high byte when sizes follow the data.
        // It lets one wrong password in 256 through; the CRC of the whole member catches those.
        const std::uint8_t expected = (info.flag & 8) ? static_cast<std::uint8_t>(info.dosDate >> 8)
                                                      : static_cast<std::uint8_t>(info.crc >> 24);
        if (check != expected) throw PackageError("cannot read library package " + what + ": wrong password");
        body = body.subspan(ZipCrypto::kHeaderSize);
        crypto.decrypt(body);
    }
    uLong crc = crc32(0, nullptr, 0);
    if (info.compression_method == 0) {
        if (body.size() != info.uncompressed_size) throw PackageError("damaged library package " + what);
        crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
        if (keep) result.bytes.assign(body.begin(), body.end());
    } else {
        result.bytes = inflateRaw(body, info.uncompressed_size, keep, crc, what);
    }
    if (crc != info.crc)
        throw PackageError("cannot read library package " + what + ": wrong password or damaged archive");
    return result;
}

}  // namespace

bool PackageDescription::valid() const {
    return size > 0 && width > 0 && count > 0 && static_cast<std::int64_t>(size) * width <= kMaxSheetSide &&
           count <= kMaxPackageTiles;
}

std::string PackageDescription::refusal() const {
    if (width > kMaxTileWidth)
        return "its tiles are " + std::to_string(width) + " pixels wide, more than the " +
               std::to_string(kMaxTileWidth) + " of the largest tiles a library can have";
    const int needed = buildSheetSize(count);
    if (size > needed)
        return "its grid of " + std::to_string(size) + " x " + std::to_string(size) +
               " cells is larger than its " + std::to_string(count) +
               (count == 1 ? " tile needs (" : " tiles need (") + std::to_string(needed) + " x " +
               std::to_string(needed) + ")";
    return {};
}

bool PackageDescription::fitsSheet(int w, int h) const {
    const std::int64_t side = static_cast<std::int64_t>(size) * width;
    return side <= w && side <= h;
}

std::string PackageDescription::sheetRefusal(int w, int h) const {
    const std::int64_t side = static_cast<std::int64_t>(size) * width;
    if (w <= side && h <= side) return {};
    return "its tile sheet of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels is larger than the " + std::to_string(side) + " x " + std::to_string(side) + " its " +
           std::to_string(size) + " x " + std::to_string(size) + " cells of " + std::to_string(width) +
           " pixels need";
}

std::string formatDescription(const PackageDescription& d) {
    return "[Data]\r\nSize=" + std::to_string(d.size) + "\r\nWidth=" + std::to_string(d.width) +
           "\r\nCount=" + std::to_string(d.count) + "\r\n";
}

PackageDescription parseDescription(std::string_view text) {
    const auto read = [&](const char* key) {
        const auto v = iniValue(text, "Data", key);
        return v ? parseSettingsInteger(*v).value_or(0) : 0;
    };
    return {read("Size"), read("Width"), read("Count")};
}

int buildSheetSize(int count) {
    int s = static_cast<int>(std::sqrt(static_cast<double>(count < 0 ? 0 : count)));
    // Correct the floating-point root to the exact integer floor.
    while (static_cast<std::int64_t>(s) * s > count) --s;
    while (static_cast<std::int64_t>(s + 1) * (s + 1) <= count) ++s;
    return s + 1;
}

std::string packageFolder(const std::string& dataFolder) {
    return dataFolder + "/Data";
}

std::string packagePath(const std::string& dataFolder, const std::string& name) {
    return packageFolder(dataFolder) + "/" + name + ".lib";
}

void checkLibraryName(const std::string& name) {
    if (name.empty()) throw PackageError("the library name is empty");
    // The package "<name>.lib" and its temporary file ".<name>.lib.XXXXXX" must both be file names.
    if (name.size() + 12 > NAME_MAX)
        throw PackageError("the library name is too long (at most " + std::to_string(NAME_MAX - 12) +
                           " bytes)");
    if (name == "." || name == "..") throw PackageError("\"" + name + "\" is not a valid library name");
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            throw PackageError("the library name \"" + name +
                               "\" may not contain a folder separator or control character");
}

std::string libraryExistsText(const std::string& name) {
    return "a library named \"" + name + "\" already exists";
}

void checkPackageFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw PackageError("cannot create the folder " + folder + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        std::string name = fileName(path);
        if (name.size() > 4) name.resize(name.size() - 4);
        throw PackageError(libraryExistsText(name));
    }
    // A file is made there and removed again: this is what the write will do, so a folder that is
    // read-only, on a read-only file system or not a folder at all says so now.
    try {
        const TempFileBeside probe(path);
    } catch (const FileError& e) {
        throw PackageError(e.what());
    }
}

namespace {

void writePackageFile(const std::string& path, const Picture& sheet, const PackageDescription& d,
                      const std::string& password, bool replace) {
    const std::vector<std::uint8_t> bmp = encodeBmp(sheet);
    const std::string text = formatDescription(d);
    if (!replace) checkPackageFolder(path);

    try {
        TempFileBeside tmp(path);
        {
            // minizip reports only that a write failed; errno says why (a full disk, a file size limit).
            const auto failed = [&path] {
                const int e = errno;
                return PackageError("cannot write " + path +
                                    (e != 0 ? std::string(": ") + std::strerror(e) : ""));
            };
            errno = 0;
            std::unique_ptr<void, ZipCloser> zf(zipOpen64(tmp.path().c_str(), APPEND_STATUS_CREATE));
            if (!zf) throw failed();
            addMember(zf.get(), kSheetMember, bmp, password, failed);
            addMember(zf.get(), kDescriptionMember,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), password,
                      failed);
            errno = 0;
            if (zipClose(zf.release(), nullptr) != ZIP_OK) throw failed();
        }
        tmp.commit(replace);
    } catch (const FileError& e) {
        // Another writer took the name meanwhile.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && std::string_view(e.what()).ends_with(" already exists")) {
            std::string name = fileName(path);
            name.resize(name.size() > 4 ? name.size() - 4 : name.size());
            throw PackageError(libraryExistsText(name));
        }
        throw PackageError(e.what());
    }
}

}  // namespace

void writePackage(const std::string& path, const Picture& sheet, const PackageDescription& d,
                  const std::string& password) {
    writePackageFile(path, sheet, d, password, false);
}

void replacePackage(const std::string& path, const Picture& sheet, const PackageDescription& d,
                    const std::string& password) {
    writePackageFile(path, sheet, d, password, true);
}

PackageContents readPackage(const std::string& path, const std::string& password) {
    const std::string what = fileName(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw PackageError("the library package " + path + " does not exist");
        // A link loop, a folder that cannot be searched: the reason, not a missing file.
        throw PackageError("cannot open library package " + what + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw PackageError("" + path + " is not a library package");
    ZipInput input(path);
    if (!input.isOpen())
        throw PackageError("cannot open library package " + what + ": " + std::strerror(input.errorNumber()));
    if (!input.isRegularFile()) throw PackageError("" + path + " is not a library package");
    Unz uf(input.openArchive());
    if (!uf) throw PackageError("cannot open library package " + what + ": not a zip archive, or damaged");
    const std::uint64_t fileSize = input.size();

    MemberEntry sheetEntry, descriptionEntry;
    findMembers(uf.get(), sheetEntry, descriptionEntry, what);
    PackageContents result;
    const MemberData text = readMember(uf.get(), descriptionEntry, kDescriptionMember, kMaxDescriptionBytes,
                                       fileSize, password, what, true);
    result.description = parseDescription(
        std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
    const PackageDescription& d = result.description;
    const bool valid = d.valid();
    const auto refuse = [&](const std::string& why) {
        return PackageError("library package " + what + " is refused: " + why);
    };
    // Refused before the sheet is read: what such a description lets through costs the memory.
    if (valid)
        if (const std::string why = d.refusal(); !why.empty()) throw refuse(why);
    // The sheet is checked in either case, so that a damaged package is reported as such; it is only
    // kept when it is going to be used. A valid description bounds its size.
    const std::uint64_t sheetLimit = valid ? sheetBytesBound(std::int64_t{d.size} * d.width) : kMaxSheetBytes;
    const MemberData bmp = readMember(
        uf.get(), sheetEntry, kSheetMember, sheetLimit, fileSize, password, what, valid,
        valid ? refuse(std::string(kSheetMember) + " is too large for its " + std::to_string(d.size) + " x " +
                       std::to_string(d.size) + " cells of " + std::to_string(d.width) + " pixels")
                    .what()
              : std::string());
    // Two members sharing stored bytes are a crafted archive, not a package.
    if (bmp.begin < text.end && text.begin < bmp.end)
        throw PackageError("damaged library package " + what + ": its members overlap");
    if (!valid) return result;
    try {
        result.sheet = decodeBmp(
            bmp.bytes,
            DecodeLimits{.maxSide = kMaxSheetSide, .maxPixels = std::int64_t{kMaxSheetSide} * kMaxSheetSide});
    } catch (const PictureError& e) {
        throw PackageError("library package " + what + ": the tile sheet cannot be read (" + e.what() + ")");
    }
    if (const std::string why = d.sheetRefusal(result.sheet.width(), result.sheet.height()); !why.empty())
        throw refuse(why);
    if (!d.fitsSheet(result.sheet.width(), result.sheet.height())) result.sheet = Picture();
    return result;
}

}  // namespace vorlind
