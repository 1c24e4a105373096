// Byte-level zip helpers.
#include "zip_bytes.h"

#include <zlib.h>

#include <stdexcept>

#include "libraries/zip_crypto.h"

namespace vorlind::test {

// Takes zip archives apart and puts them together at the level of single header fields, all
// little-endian. parseZip finds the end record, follows it to the central directory and from there
// to each member's data; buildZip writes the same structures in file order, copying sizes and
// checksums from the entries as given. makeMember prepares a consistent entry through rawDeflate
// and crcOf, which a test can then alter before building. The get and put helpers use at(), so an
// offset outside the archive throws std::out_of_range.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v.at(at) = x & 0xFF;
    v.at(at + 1) = (x >> 8) & 0xFF;
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.at(at + i) = (x >> (8 * i)) & 0xFF;
}

std::uint32_t get16(const std::vector<std::uint8_t>& v, std::size_t at) {
    return v.at(at) | (v.at(at + 1) << 8);
}

std::uint32_t get32(const std::vector<std::uint8_t>& v, std::size_t at) {
    return get16(v, at) | (get16(v, at + 2) << 16);
}

namespace {

void append16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}

void append32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    append16(v, x & 0xFFFF);
    append16(v, x >> 16);
}

void appendBytes(std::vector<std::uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
}

// The fields local and central headers share, from "version needed" on, without the name.
void appendCommon(std::vector<std::uint8_t>& v, const ZipEntry& e) {
    append16(v, 20);  // version needed
    append16(v, e.flag);
    append16(v, e.method);
    append16(v, e.time);
    append16(v, e.date);
    append32(v, e.crc);
    append32(v, e.compressedSize);
    append32(v, e.uncompressedSize);
    append16(v, static_cast<std::uint32_t>(e.name.size()));
    append16(v, static_cast<std::uint32_t>(e.extra.size()));
}

}  // namespace

std::vector<ZipEntry> parseZip(const std::vector<std::uint8_t>& z) {
    if (z.size() < 22) throw std::runtime_error("no end record");
    // The end record is at least 22 bytes long and may be followed by a comment, so the search for
    // its signature starts at the last possible place and moves back a byte at a time.
    std::size_t end = z.size() - 22;
    while (get32(z, end) != 0x06054b50) {
        if (end == 0) throw std::runtime_error("no end record");
        --end;
    }
    const std::uint32_t count = get16(z, end + 10);
    std::size_t at = get32(z, end + 16);
    std::vector<ZipEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (get32(z, at) != 0x02014b50) throw std::runtime_error("bad central entry");
        ZipEntry e;
        e.flag = static_cast<std::uint16_t>(get16(z, at + 8));
        e.method = static_cast<std::uint16_t>(get16(z, at + 10));
        e.time = static_cast<std::uint16_t>(get16(z, at + 12));
        e.date = static_cast<std::uint16_t>(get16(z, at + 14));
        e.crc = get32(z, at + 16);
        e.compressedSize = get32(z, at + 20);
        e.uncompressedSize = get32(z, at + 24);
        const std::uint32_t nameLength = get16(z, at + 28), extraLength = get16(z, at + 30),
                            commentLength = get16(z, at + 32);
        const std::uint32_t local = get32(z, at + 42);
        e.name.assign(z.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      z.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
        // The data follows the 30 fixed bytes of the local header and that header's own name and
        // extra field, whose lengths may differ from those in the central entry.
        const std::size_t dataAt = local + 30 + get16(z, local + 26) + get16(z, local + 28);
        e.data.assign(z.begin() + static_cast<std::ptrdiff_t>(dataAt),
                      z.begin() + static_cast<std::ptrdiff_t>(dataAt + e.compressedSize));
        entries.push_back(std::move(e));
        // A central entry has 46 fixed bytes and three variable parts, all of which must be
        // skipped to reach the next signature.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

std::vector<std::uint8_t> buildZip(const std::vector<ZipEntry>& entries, ZipLayout* layout) {
    std::vector<std::uint8_t> z;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        // An offset is recorded even for an entry that shares data and writes nothing here, so
        // that offsets[i] always belongs to entries[i].
        offsets.push_back(static_cast<std::uint32_t>(z.size()));
        if (e.sharesDataOf >= 0) continue;
        append32(z, 0x04034b50);
        appendCommon(z, e);
        appendBytes(z, e.name);
        z.insert(z.end(), e.extra.begin(), e.extra.end());
        z.insert(z.end(), e.data.begin(), e.data.end());
    }
    const auto central = static_cast<std::uint32_t>(z.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        append32(z, 0x02014b50);
        append16(z, 0x031E);  // made by: Unix
        appendCommon(z, e);
        append16(z, 0);  // comment
        append16(z, 0);  // disk
        append16(z, 0);  // internal attributes
        // The upper 16 bits hold the Unix mode, here a regular file with permissions 644.
        append32(z, 0100644u << 16);
        // With sharesDataOf = 0 the entry points at the local header of entry 0, so two central
        // entries lead to the same bytes. An index past the list throws.
        append32(z, e.sharesDataOf >= 0 ? offsets.at(static_cast<std::size_t>(e.sharesDataOf)) : offsets[i]);
        appendBytes(z, e.name);
        z.insert(z.end(), e.extra.begin(), e.extra.end());
    }
    const auto endRecord = static_cast<std::uint32_t>(z.size());
    append32(z, 0x06054b50);
    append16(z, 0);
    append16(z, 0);
    append16(z, static_cast<std::uint32_t>(entries.size()));
    append16(z, static_cast<std::uint32_t>(entries.size()));
    // The end record stores the central directory's size first and then its start.
    append32(z, endRecord - central);
    append32(z, central);
    append16(z, 0);
    if (layout) *layout = {offsets, central, endRecord};
    return z;
}

std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& plain) {
    z_stream zs{};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, the
    // form a zip member holds.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so one call with Z_FINISH can complete the
    // stream.
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(plain.size())));
    zs.next_in = const_cast<Bytef*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // The result is judged after deflateEnd, so zlib's state is freed even when this throws.
    if (r != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::uint32_t crcOf(const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

ZipEntry makeMember(const std::string& name, const std::vector<std::uint8_t>& plain,
                    const std::string& password, bool deflate) {
    ZipEntry e;
    e.name = name;
    e.method = deflate ? 8 : 0;
    // The checksum and uncompressed size describe the plain bytes, before compression and
    // encryption.
    e.crc = crcOf(plain);
    e.uncompressedSize = static_cast<std::uint32_t>(plain.size());
    std::vector<std::uint8_t> body = deflate ? rawDeflate(plain) : plain;
    if (!password.empty()) {
        e.flag = 1;
        ZipCrypto crypto(password);
        // The header comes before the body in the cipher stream, so it has to be made first. The
        // top byte of the checksum goes into it, which lets a reader check the password early.
        const auto header = crypto.makeHeader(static_cast<std::uint8_t>(e.crc >> 24));
        crypto.encrypt(body);
        body.insert(body.begin(), header.begin(), header.end());
    }
    e.data = std::move(body);
    // Taken last because the compressed size includes the encryption header.
    e.compressedSize = static_cast<std::uint32_t>(e.data.size());
    return e;
}

}  // namespace vorlind::test
