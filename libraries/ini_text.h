// Reading INI (profile) text: "[Section]" lines and "key=value" lines, section and key names matched
// without regard to case, blanks around names and values ignored, ';' and '#' comment lines skipped, a
// UTF-8 byte-order mark at the start ignored, and the first occurrence of a key in its section taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlind {

// The value of `key` in `section`, or nothing when the section or key is missing.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key);

// An INI integer: optional sign, then decimal digits or hexadecimal digits after "0x" (or "$");
// surrounding blanks ignored. Anything else, or a value outside 32 bits, gives `fallback`.
int parseIniInteger(std::string_view value, int fallback = 0);

}  // namespace vorlind
