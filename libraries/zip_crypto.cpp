// Traditional PKWARE zip encryption.
#include "libraries/zip_crypto.h"

#include <random>

namespace vorlind {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr auto kCrc = makeCrcTable();

// One table step of CRC-32 without the usual inversion before and after, because the cipher passes
// its raw key words through it.
constexpr std::uint32_t crcByte(std::uint32_t crc, std::uint8_t b) {
    return kCrc[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) {
    for (char c : password) update(static_cast<std::uint8_t>(c));
}

std::uint8_t ZipCrypto::keyByte() const {
    // With t at most 0xFFFF the product stays below 2^32, so the unsigned arithmetic does not
    // wrap; bits 8 to 15 of it are the key byte.
    const std::uint32_t t = (k2_ | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

void ZipCrypto::update(std::uint8_t plain) {
    k0_ = crcByte(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crcByte(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

void ZipCrypto::encrypt(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) {
        const std::uint8_t k = keyByte();
        // The keys advance on the plain byte, so this must run before b is overwritten; decrypt
        // has to XOR first for the same reason.
        update(b);
        b ^= k;
    }
}

void ZipCrypto::decrypt(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) {
        b ^= keyByte();
        update(b);
    }
}

std::array<std::uint8_t, ZipCrypto::kHeaderSize> ZipCrypto::makeHeader(std::uint8_t checkByte) {
    std::array<std::uint8_t, kHeaderSize> h{};
    std::random_device rd;
    for (int i = 0; i < kHeaderSize - 1; ++i) h[i] = static_cast<std::uint8_t>(rd());
    h[kHeaderSize - 1] = checkByte;
    // This also moves the keys on past the header, so the member's data must follow on the same
    // object.
    encrypt(h);
    return h;
}

std::uint8_t ZipCrypto::readHeader(std::span<const std::uint8_t, kHeaderSize> header) {
    std::array<std::uint8_t, kHeaderSize> h{};
    std::copy(header.begin(), header.end(), h.begin());
    decrypt(h);
    return h[kHeaderSize - 1];
}

}  // namespace vorlind
