// The package cache: entries keyed by the package's size, time and content, checked like a package.
#include "libraries/package_cache.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "libraries/file_io.h"
#include "libraries/folders.h"

namespace vorlind {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte before any number is read, so a file of another kind is turned away
// first.
constexpr std::array<char, 8> kMagic = {'V', 'R', 'L', 'S', 'H', 'E', 'E', 'T'};
// Raise this whenever the layout of an entry changes: readHeader refuses other versions, so old
// entries count as misses instead of being read at wrong offsets.
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kSuffix = ".sheet";
// The header: magic, version, then the key and the sizes (see Header), little-endian.
constexpr std::size_t kHeaderBytes = 8 + 4 + 8 + 8 + 4 + 8 + 4 + 4 + 4 + 4;
constexpr std::uint32_t kMaxDescriptionBytes = 4096;

// Compared as a whole, so a difference in one field makes the entry a miss. The path is not a
// field; it goes into the entry's file name.
struct Key {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint32_t crc = 0;           // of all the package's bytes
    std::uint64_t passwordHash = 0;  // a package read under another password is another entry
    bool operator==(const Key&) const = default;
};

// Written and read field by field, never copied as a block, so the struct's padding and the
// machine's byte order do not reach the file.
struct Header {
    Key key;
    std::uint32_t descriptionBytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelCrc = 0;  // of the rows as stored
};

// Passing an earlier result as `h` continues that hash: fnv1a("b", fnv1a("a")) equals fnv1a("ab").
// readPackageCached chains path and password this way.
std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ull) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::optional<Key> packageKey(const std::string& path, const std::string& password) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here; S_ISREG below then
    // refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Key> key;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // libdeflate's CRC-32 is zlib's, several times faster: the whole package is hashed on every load.
        std::uint32_t crc = 0;
        std::vector<unsigned char> buffer(1 << 20);
        std::uint64_t total = 0;
        ssize_t n;
        // read may return fewer bytes than asked, so the CRC is carried from block to block. The
        // loop ends with 0 at the end of the file or -1 on an error.
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            crc = libdeflate_crc32(crc, buffer.data(), static_cast<std::size_t>(n));
            total += static_cast<std::uint64_t>(n);
        }
        // The size was taken before reading. A read error, or a file that grew or shrank
        // meanwhile, gives no key, and the caller then goes without the cache.
        if (n == 0 && total == static_cast<std::uint64_t>(st.st_size))
            key = Key{total, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, crc,
                      fnv1a(password)};
    }
    ::close(fd);
    return key;
}

// The package's size and time now, to see that it did not change while it was read.
bool sameFile(const std::string& path, const Key& key) {
    struct stat st {};
    // The time must be computed exactly as in packageKey, or no new entry would be written. The
    // content is not hashed again.
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == key.size &&
           std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec == key.mtimeNs;
}

class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    template <typename T>
    void number(T v) {
        // Low byte first: the 32-bit value 0x01020304 is stored as 04 03 02 01. sizeof(T) sets the
        // stored width, so the argument's type is part of the file format.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out_.push_back(static_cast<std::uint8_t>(std::uint64_t(v) >> (8 * i)));
    }

  private:
    std::vector<std::uint8_t>& out_;
};

// Does no bounds checks of its own; readHeader makes sure that all kHeaderBytes are there before
// the first number is taken.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    template <typename T>
    T number() {
        std::uint64_t v = 0;
        // Each byte is widened before the shift, which reaches 56 bits for an eight-byte number.
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in_[at_ + i]} << (8 * i);
        at_ += sizeof(T);
        return static_cast<T>(v);
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// The header of an entry's first bytes; nullopt for a foreign file.
std::optional<Header> readHeader(std::span<const std::uint8_t> head) {
    if (head.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), head.begin()))
        return std::nullopt;
    Reader r(head.subspan(kMagic.size()));
    if (r.number<std::uint32_t>() != kVersion) return std::nullopt;
    Header h;
    // The reads must keep the order and the types that entryBytes writes, as nothing in the file
    // names the fields.
    h.key.size = r.number<std::uint64_t>();
    h.key.mtimeNs = r.number<std::int64_t>();
    h.key.crc = r.number<std::uint32_t>();
    h.key.passwordHash = r.number<std::uint64_t>();
    h.descriptionBytes = r.number<std::uint32_t>();
    h.width = r.number<std::uint32_t>();
    h.height = r.number<std::uint32_t>();
    h.pixelCrc = r.number<std::uint32_t>();
    return h;
}

// The entry's length that its header declares, or 0 when its sizes are out of bounds.
std::uint64_t declaredBytes(const Header& h) {
    // The 0 returned here matches no real entry, since a file whose header was read is at least
    // kHeaderBytes long.
    if (h.descriptionBytes > kMaxDescriptionBytes || h.width == 0 || h.height == 0 ||
        h.width > kMaxSheetSide || h.height > kMaxSheetSide)
        return 0;
    // A sheet of 2 x 3 with a description of 10 bytes gives 56 + 10 + 18 = 84. The product is
    // taken in 64 bits so that it cannot wrap at 32.
    return kHeaderBytes + h.descriptionBytes + std::uint64_t{h.width} * h.height * 3;
}

// The contents of a valid entry made from the package with `key`.
std::optional<PackageContents> readEntry(const std::string& file, const Key& key) {
    std::optional<Header> header;
    std::vector<std::uint8_t> bytes;
    try {
        // The header is checked against the file's length before the rest is read.
        bytes = readFileBytes(file, kPackageCacheBytes,
                              [&](std::span<const std::uint8_t> head, std::uint64_t size) {
                                  header = readHeader(head);
                                  if (!header || header->key != key || declaredBytes(*header) != size)
                                      throw FileError("no entry");
                              });
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!header || bytes.size() != declaredBytes(*header)) return std::nullopt;
    const Header& h = *header;
    PackageContents c;
    const auto* text = reinterpret_cast<const char*>(bytes.data() + kHeaderBytes);
    c.description = parseDescription(std::string_view(text, h.descriptionBytes));
    const int w = static_cast<int>(h.width), ht = static_cast<int>(h.height);
    // An entry made under looser rules than today's is no entry: the package then says why it is refused.
    if (!c.description.valid() || !c.description.refusal().empty() || !c.description.fitsSheet(w, ht) ||
        !c.description.sheetRefusal(w, ht).empty())
        return std::nullopt;
    const std::uint8_t* pixels = bytes.data() + kHeaderBytes + h.descriptionBytes;
    const std::size_t rowBytes = std::size_t{h.width} * 3;
    if (libdeflate_crc32(0, pixels, rowBytes * h.height) != h.pixelCrc) return std::nullopt;
    c.sheet.reshape(w, ht);
    for (int y = 0; y < ht; ++y) std::memcpy(c.sheet.row(y), pixels + rowBytes * std::size_t(y), rowBytes);
    return c;
}

std::vector<std::uint8_t> entryBytes(const PackageContents& c, const Key& key) {
    const std::string description = formatDescription(c.description);
    const std::size_t rowBytes = std::size_t(c.sheet.width()) * 3;
    std::uint32_t pixelCrc = 0;
    // Carrying the CRC from row to row gives the same value as one pass over the joined rows,
    // which is how readEntry checks it.
    for (int y = 0; y < c.sheet.height(); ++y)
        pixelCrc = libdeflate_crc32(pixelCrc, c.sheet.row(y), rowBytes);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + description.size() + rowBytes * std::size_t(c.sheet.height()));
    Writer w(out);
    w.bytes(kMagic.data(), kMagic.size());
    w.number(kVersion);
    w.number(key.size);
    w.number(key.mtimeNs);
    w.number(key.crc);
    w.number(key.passwordHash);
    // The casts fix these fields at four bytes; a plain size_t would take eight on a 64-bit system
    // and shift all that follows.
    w.number(static_cast<std::uint32_t>(description.size()));
    w.number(static_cast<std::uint32_t>(c.sheet.width()));
    w.number(static_cast<std::uint32_t>(c.sheet.height()));
    w.number(static_cast<std::uint32_t>(pixelCrc));
    w.bytes(description.data(), description.size());
    for (int y = 0; y < c.sheet.height(); ++y) w.bytes(c.sheet.row(y), rowBytes);
    return out;
}

// Removes the entries used longest ago until the folder's entries take at most the bound.
void trim(const std::string& folder) {
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        std::uint64_t bytes;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty loop. A failure while stepping
    // through it can still throw, which writeEntry catches.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != kSuffix || !e.is_regular_file(ec)) continue;
        const std::uint64_t bytes = e.file_size(ec);
        if (ec) continue;
        entries.push_back({e.path(), e.last_write_time(ec), bytes});
        total += bytes;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
        // With entries of 100, 90 and 80 MiB, oldest first, the total of 270 is over 256; removing
        // the first leaves 170 and the loop stops.
        if (total <= kPackageCacheBytes) break;
        // Only a removal that succeeded lowers the total, so after a failed one the next oldest
        // entry is tried.
        if (fs::remove(e.path, ec)) total -= e.bytes;
    }
}

void writeEntry(const std::string& folder, const std::string& file, const PackageContents& c,
                const Key& key) {
    const std::uint64_t bytes = kHeaderBytes + std::uint64_t(c.sheet.width()) * c.sheet.height() * 3;
    // The limit is 64 MiB: 4096 x 4096 pixels take 48 MiB and are kept, 5000 x 5000 take about
    // 71.5 MiB and are not. Testing first avoids building a large entry in vain.
    if (bytes > kPackageCacheBytes / 4) return;
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        removeStaleTemporaryFiles(folder, kSuffix);
        writeFileAtomically(file, entryBytes(c, key));
        // Runs after the write so that the new entry counts towards the bound too.
        trim(folder);
    } catch (const std::exception&) {
        // A cache that cannot be written is no error: the next load reads the package again.
    }
}

}  // namespace

std::string packageCacheFolder() {
    const std::string folder = userCacheFolder();
    return folder.empty() ? std::string() : folder + "/vorlind/libraries";
}

PackageContents readPackageCached(const std::string& path, const std::string& password,
                                  const std::string& cacheFolder) {
    if (cacheFolder.empty()) return readPackage(path, password);
    const std::optional<Key> key = packageKey(path, password);
    if (!key) return readPackage(path, password);  // its own error
    std::error_code ec;
    // Made absolute so that the same relative path used from two working directories does not
    // share one entry.
    const fs::path absolute = fs::absolute(path, ec);
    char name[17];
    // Sixteen digits padded with zeros, plus the terminator, fill `name` exactly. The package's
    // content is not part of the name, so a changed package replaces its old entry.
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(fnv1a(password, fnv1a(ec ? path : absolute.string()))));
    const std::string file = cacheFolder + "/" + name + std::string(kSuffix);
    if (std::optional<PackageContents> hit = readEntry(file, *key)) {
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);  // used now: trimmed last
        return std::move(*hit);
    }
    PackageContents c = readPackage(path, password);
    // The key was taken before readPackage ran. If the package changed in between, its new
    // contents would be stored under the old key, so nothing is written then.
    if (c.usable() && sameFile(path, *key)) writeEntry(cacheFolder, file, c, *key);
    return c;
}

}  // namespace vorlind
