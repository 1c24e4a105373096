// The traditional PKWARE encryption of zip members (the "ZipCrypto" stream cipher): a 12-byte header
// whose last byte checks the password, then every byte of the member's stored data enciphered.
// It keeps casual readers away and no more.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlind {

class ZipCrypto {
  public:
    static constexpr int kHeaderSize = 12;

    explicit ZipCrypto(std::string_view password);

    void encrypt(std::span<std::uint8_t> bytes);
    void decrypt(std::span<std::uint8_t> bytes);

    // A fresh header: 11 random bytes and `checkByte`, enciphered (call first, on a fresh object).
    std::array<std::uint8_t, kHeaderSize> makeHeader(std::uint8_t checkByte);
    // Deciphers a header and returns its check byte (call first, on a fresh object).
    std::uint8_t readHeader(std::span<const std::uint8_t, kHeaderSize> header);

  private:
    std::uint8_t keyByte() const;
    void update(std::uint8_t plain);

    std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

}  // namespace vorlind
