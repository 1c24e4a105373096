// Fuzzes the reading of a package description and of the traditional zip encryption header.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "libraries/package.h"
#include "libraries/zip_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vorlind::PackageDescription d = vorlind::parseDescription(text);
    // A description that counts as valid must have a positive size, width and count.
    if (d.valid() && (d.size <= 0 || d.width <= 0 || d.count <= 0)) __builtin_trap();
    if (size >= vorlind::ZipCrypto::kHeaderSize) {
        // The password is the input's own first bytes, 0 to 20 of them depending on its length.
        vorlind::ZipCrypto c(text.substr(0, size % 21));
        // A writable copy, since the fuzzer's input must stay unchanged.
        std::vector<std::uint8_t> bytes(data, data + size);
        c.readHeader(std::span<const std::uint8_t, vorlind::ZipCrypto::kHeaderSize>(bytes.data(), 12));
        c.decrypt(std::span(bytes).subspan(12));
    }
    return 0;
}
