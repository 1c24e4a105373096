// Natural, case-insensitive name order.
#include "libraries/name_order.h"

#include <algorithm>

namespace vorlind {

namespace {

// Walks two names with one index each, stepping over a whole digit run or a single character at a
// time; the less-than test and the sort rest on that three-way result, and the suffix test shares
// its ASCII case folding.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// -1, 0 or 1 as `a` comes before, with or after `b` when case and leading zeros are ignored.
int compareNatural(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            // For "a007" and "a12" the runs left are "7" and "12", so the first name is smaller. A
            // run of zeros alone is empty here and counts as 0.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Without leading zeros, a longer run of digits is the larger number.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            // At equal length, text order is number order, so no conversion can overflow.
            if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0) return c < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        // Unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(lower(a[i])), cb = static_cast<unsigned char>(lower(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    const int c = compareNatural(a, b);
    // "a01" and "a1" compare as 0; their bytes then put "a01" first.
    return c != 0 ? c < 0 : a < b;
}

void sortNatural(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
}

bool endsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vorlind
