// The settings file VRL.ini, through SimpleIni in its case-insensitive mode.
#include "app/settings_file.h"

// Bytes are kept as they are: paths go in and out verbatim.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the packaged header keeps its templates behind this switch
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>

#include "libraries/file_io.h"

namespace vorlind::app {

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kFiles = "Files";
constexpr const char* kContact = "Contact";

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

int readInt(const CSimpleIniA& ini, const char* section, const char* key, int fallback) {
    const char* value = ini.GetValue(section, key, nullptr);
    if (value == nullptr) return fallback;
    return parseSettingsInteger(value).value_or(fallback);
}

bool readBool(const CSimpleIniA& ini, const char* section, const char* key, bool fallback) {
    return readInt(ini, section, key, fallback ? 1 : 0) != 0;
}

std::string readText(const CSimpleIniA& ini, const char* section, const char* key,
                     const std::string& fallback) {
    const char* value = ini.GetValue(section, key, nullptr);
    if (value == nullptr) return fallback;
    std::string text(value);
    if (text.size() > kMaxSettingsText) text.resize(kMaxSettingsText);
    return text;
}

// Loads the file when it is a regular file of a sane size; anything else reads as an empty file.
// (The library's own loader trusts the size it is told, which for a folder is nonsense.)
bool loadIni(CSimpleIniA& ini, const std::filesystem::path& file) {
    constexpr std::uintmax_t kMaxFileSize = 1 << 20;  // the real file is well under 1 KiB
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) || ec) return false;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileSize) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    if (ini.LoadData(data) < 0) {
        ini.Reset();
        return false;
    }
    return true;
}

void writeInt(CSimpleIniA& ini, const char* section, const char* key, long value) {
    ini.SetLongValue(section, key, value, nullptr, false, false);
}

bool printableWithoutBlanks(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c != 0x7f; });
}

bool startsWithNoCase(const std::string& t, std::string_view prefix) {
    return t.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), t.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The address is opened by the desktop: only a web page may come from the file, never another scheme
// (a local file or program).
std::string webAddress(const std::string& t) {
    const bool web = startsWithNoCase(t, "https://") || startsWithNoCase(t, "http://");
    return web && printableWithoutBlanks(t) ? t : std::string();
}

// One plain mail address: the program adds the subject and body itself.
std::string mailAddress(const std::string& t) {
    const auto at = t.find('@');
    const bool plain = printableWithoutBlanks(t) && at != std::string::npos && at > 0 && at + 1 < t.size() &&
                       t.find('@', at + 1) == std::string::npos &&
                       t.find_first_of("?&#:/\\<>\"") == std::string::npos;
    return plain ? t : std::string();
}

}  // namespace

StoredSettings defaultSettings(const std::string& dataFolder, int defaultCodec) {
    StoredSettings s;
    s.codec = defaultCodec;
    s.logo = dataFolder + "/Resources/Logo.jpg";
    s.movie = dataFolder + "/Resources/Movie.wmv";
    return s;
}

std::optional<int> parseSettingsInteger(const std::string& raw) {
    const std::string text = trim(raw);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t pos = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        pos = 1;
    }
    int base = 10;
    if (text.size() > pos + 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size()) return std::nullopt;
    unsigned long long magnitude = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || end != last) return std::nullopt;
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : static_cast<long long>(std::numeric_limits<int>::max());
    if (magnitude > static_cast<unsigned long long>(limit)) return std::nullopt;
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return static_cast<int>(value);
}

StoredSettings readSettingsFile(const std::filesystem::path& file, const std::string& dataFolder,
                                int defaultCodec) {
    const StoredSettings d = defaultSettings(dataFolder, defaultCodec);
    CSimpleIniA ini(false, false, false);
    ini.SetSpaces(false);
    loadIni(ini, file);

    StoredSettings s;
    s.basicTileSize = readInt(ini, kSettings, "BasicTileSize", d.basicTileSize);
    s.codec = readInt(ini, kSettings, "Codec", d.codec);
    s.priority = readInt(ini, kSettings, "Priority", d.priority);
    s.numberOfTiles = readInt(ini, kSettings, "NumberOfTiles", d.numberOfTiles);
    s.dynamicMotion = readInt(ini, kSettings, "DynamicMotion", d.dynamicMotion);
    s.staticMotion = readInt(ini, kSettings, "StaticMotion", d.staticMotion);
    s.quality = readInt(ini, kSettings, "Quality", d.quality);
    s.distance = readInt(ini, kSettings, "Distance", d.distance);
    s.blend = readInt(ini, kSettings, "Blend", d.blend);
    s.skin = readInt(ini, kSettings, "Skin", d.skin) & 0xFF;
    s.logo = readText(ini, kFiles, "Logo", d.logo);
    s.movie = readText(ini, kFiles, "Movie", d.movie);
    s.flipHorizontal = readBool(ini, kSettings, "FlipHorizontal", d.flipHorizontal);
    s.flipVertical = readBool(ini, kSettings, "Flipvertical", d.flipVertical);
    s.mouseInteraction = readBool(ini, kSettings, "MouseInteraction", d.mouseInteraction);
    s.hideMouse = readBool(ini, kSettings, "HideMouse", d.hideMouse);
    s.smooth = readBool(ini, kSettings, "Smooth", d.smooth);
    s.website = webAddress(readText(ini, kContact, "Website", ""));
    s.contactMail = mailAddress(readText(ini, kContact, "Mail", ""));
    return s;
}

std::optional<std::string> writeSettingsFile(const std::filesystem::path& file, const StoredSettings& s) {
    const std::string failure = "Unable to write to " + file.string();

    CSimpleIniA ini(false, false, false);
    ini.SetSpaces(false);
    loadIni(ini, file);

    // The order of the calls is the order of the keys in a new file.
    writeInt(ini, kSettings, "BasicTileSize", s.basicTileSize);
    writeInt(ini, kSettings, "Codec", s.codec);
    writeInt(ini, kSettings, "Priority", s.priority);
    writeInt(ini, kSettings, "NumberOfTiles", s.numberOfTiles);
    writeInt(ini, kSettings, "DynamicMotion", s.dynamicMotion);
    writeInt(ini, kSettings, "StaticMotion", s.staticMotion);
    writeInt(ini, kSettings, "Quality", s.quality);
    writeInt(ini, kSettings, "Distance", s.distance);
    writeInt(ini, kSettings, "Blend", s.blend);
    writeInt(ini, kSettings, "Skin", s.skin);
    // A text is one line of the file: it ends at a line break (which would start a key of its own).
    auto text = [](const std::string& t) {
        std::string line = t.substr(0, t.find_first_of("\r\n"));
        if (line.size() > kMaxSettingsText) line.resize(kMaxSettingsText);
        return line;
    };
    ini.SetValue(kFiles, "Logo", text(s.logo).c_str(), nullptr, false);
    ini.SetValue(kFiles, "Movie", text(s.movie).c_str(), nullptr, false);
    writeInt(ini, kSettings, "FlipHorizontal", s.flipHorizontal ? 1 : 0);
    writeInt(ini, kSettings, "Flipvertical", s.flipVertical ? 1 : 0);
    writeInt(ini, kSettings, "MouseInteraction", s.mouseInteraction ? 1 : 0);
    writeInt(ini, kSettings, "HideMouse", s.hideMouse ? 1 : 0);
    writeInt(ini, kSettings, "Smooth", s.smooth ? 1 : 0);

    std::string content;
    if (ini.Save(content) < 0) return failure;

    // Written whole to a temporary file beside it, flushed to disk, then renamed over the old file: a
    // write cut short at any point leaves the old file or the new one, and at worst a stale temporary
    // file that the next start removes.
    try {
        TempFileBeside temporary(file.string());
        temporary.write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        temporary.commit(true);
    } catch (const FileError& e) {
        return failure + " (" + e.what() + ")";  // with the system's reason
    }
    return std::nullopt;
}

}  // namespace vorlind::app
