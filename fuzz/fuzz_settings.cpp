// Fuzzes the settings file VRL.ini: reading it, and writing what was read back into it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/memory_file.h"
#include "libraries/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorlind::fuzz::MemoryFile file;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vorlind::SettingsReading reading = vorlind::readSettings(file.hold(data, size), "/data");
    const vorlind::StoredSettings& s = reading.settings;
    // The file reads as its text does; only a NUL byte makes a file of this size read in part.
    if (s != vorlind::parseSettings(text, "/data")) __builtin_trap();
    if (reading.whole != (text.find('\0') == std::string_view::npos)) __builtin_trap();
    // Texts are cut to their bound whatever the file holds.
    if (s.logo.size() > vorlind::kMaxSettingsText || s.movie.size() > vorlind::kMaxSettingsText ||
        s.libraryPassword.empty())
        __builtin_trap();
    // What is written reads back the same. Writing it again and again settles: odd lines may move or
    // go at the first writes (blank lines around comments, a byte-order mark that a dropped line
    // brought to the start), but the file never keeps changing, let alone growing.
    std::string current(text), previous;
    for (int write = 0; write < 6; ++write) {
        const auto written = vorlind::formatSettings(current, s);
        if (!written || vorlind::parseSettings(*written, "/data") != s) __builtin_trap();
        previous = std::move(current);
        current = *written;
    }
    if (current != previous) __builtin_trap();
    return 0;
}
