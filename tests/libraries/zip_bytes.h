// Byte-level zip helpers for the damaged-package tests: take an archive apart into its entries, build
// one again from entries (each field free to be wrong), and make encrypted members by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlind::test {

struct ZipEntry {
    std::string name;
    std::uint16_t flag = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0, date = 0x5A21;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;    // as declared; buildZip does not correct it
    std::uint32_t uncompressedSize = 0;  // as declared
    std::vector<std::uint8_t> extra;     // the same in the local and the central header
    std::vector<std::uint8_t> data;      // the stored bytes
    // When >= 0: no local header or data of its own; the central entry points at that entry's.
    int sharesDataOf = -1;
};

// Where buildZip put things.
struct ZipLayout {
    std::vector<std::uint32_t> localOffsets;
    std::uint32_t centralOffset = 0;
    std::uint32_t endRecordOffset = 0;
};

// The entries of a zip archive as its central directory lists them (no zip64, no data descriptors).
std::vector<ZipEntry> parseZip(const std::vector<std::uint8_t>& archive);

// A zip archive of the entries in order: local headers with their data, central directory, end record.
std::vector<std::uint8_t> buildZip(const std::vector<ZipEntry>& entries, ZipLayout* layout = nullptr);

// A member holding `plain`, deflated (or stored) and encrypted under `password` (in clear when empty).
ZipEntry makeMember(const std::string& name, const std::vector<std::uint8_t>& plain,
                    const std::string& password, bool deflate = true);

std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& plain);
std::uint32_t crcOf(const std::vector<std::uint8_t>& bytes);

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x);
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x);
std::uint32_t get16(const std::vector<std::uint8_t>& v, std::size_t at);
std::uint32_t get32(const std::vector<std::uint8_t>& v, std::size_t at);

inline std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace vorlind::test
