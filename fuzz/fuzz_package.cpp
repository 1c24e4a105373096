// Fuzzes reading a whole library package (zip archive, both members, the default password) from bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/memory_file.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorlind::fuzz::MemoryFile file;
    try {
        const vorlind::PackageContents c =
            vorlind::readPackage(file.hold(data, size), vorlind::kLibraryPasswordDefault);
        // A sheet is only kept for a valid description whose grid it holds, and then within the bounds.
        if (!c.description.valid() && !c.sheet.empty()) __builtin_trap();
        if (!c.sheet.empty() && !c.description.fitsSheet(c.sheet.width(), c.sheet.height())) __builtin_trap();
        if (c.sheet.width() > vorlind::kMaxSheetSide || c.sheet.height() > vorlind::kMaxSheetSide)
            __builtin_trap();
    } catch (const vorlind::PackageError&) {
    }
    return 0;
}
