// INI text reading.
#include "libraries/ini_text.h"

#include <cctype>
#include <cstdint>

namespace vorlind {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 0x7F.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Works on views into `text`; only the value found is copied, so the result does not depend on the
// caller's buffer.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key) {
    // Text editors may start the file with a UTF-8 byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool inSection = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without a newline must empty the view here: npos + 1 wraps to 0, and the
        // loop would read the same text forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without ']' matches no section, so the keys below it are skipped. A section
            // that appears again later is searched too.
            inSection = close != std::string_view::npos && sameName(trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        const auto eq = line.find('=');
        // The first '=' splits the line, so a value may itself contain '='.
        if (eq == std::string_view::npos || !sameName(trim(line.substr(0, eq)), key)) continue;
        std::string_view value = trim(line.substr(eq + 1));
        // Blanks inside the quotes survive, since trimming came first; a lone quote stays as it
        // is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

int parseIniInteger(std::string_view value, int fallback) {
    std::string_view s = trim(value);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" or "$" stays decimal and falls back at its first non-digit.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return fallback;
    std::int64_t v = 0;
    for (char c : s) {
        const int d = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return fallback;
        v = v * base + d;
        // Checking after each digit keeps v below 2^32 before the next multiplication, so no
        // length of input overflows 64 bits.
        if (v > std::int64_t{0xFFFFFFFF}) return fallback;
    }
    // The sign comes before the wrap: "-0x80000000" gives INT32_MIN, while "-0xFFFFFFFF" is out of
    // range and falls back.
    if (negative) v = -v;
    // A hexadecimal value fills the 32 bits, as a signed number (0xFFFFFFFF is -1).
    if (base == 16 && v > INT32_MAX) v -= std::int64_t{1} << 32;
    if (v > INT32_MAX || v < INT32_MIN) return fallback;
    return static_cast<int>(v);
}

}  // namespace vorlind
