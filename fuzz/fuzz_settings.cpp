// Fuzzes reading the settings file VRL.ini.
#include <cstddef>
#include <cstdint>

#include "app/settings_file.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorlind::fuzz::MemoryFile file;
    const vorlind::app::StoredSettings s = vorlind::app::readSettingsFile(file.hold(data, size), "/data");
    // Texts are cut to their bound whatever the file holds.
    if (s.logo.size() > vorlind::app::kMaxSettingsText || s.movie.size() > vorlind::app::kMaxSettingsText)
        __builtin_trap();
    return 0;
}
