// The settings file VRL.ini, through SimpleIni in its case-insensitive mode.
#include "libraries/settings_file.h"

// Bytes are kept as they are: paths go in and out verbatim.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the packaged header keeps its templates behind this switch
#include <SimpleIni.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "libraries/builder.h"
#include "libraries/file_io.h"
#include "mosaic/matcher.h"

namespace vorlind {

namespace {

using Read = SettingKey::Read;
using S = StoredSettings;

constexpr const char* kSettings = "Settings";
constexpr const char* kFiles = "Files";
constexpr const char* kContact = "Contact";

const SettingKey kKeys[] = {
    {kSettings, "BasicTileSize", &S::basicTileSize, 24, "", kMinBasicSize, kMaxBasicSize},
    {kSettings, "Codec", &S::codec, 1},  // a position outside the list leaves no codec chosen
    {kSettings, "Priority", &S::priority, 2, "", 1, 4},
    {kSettings, "NumberOfTiles", &S::numberOfTiles, 36, "", 12, 60},
    {kSettings, "DynamicMotion", &S::dynamicMotion, 90, "", 0, 100},
    {kSettings, "StaticMotion", &S::staticMotion, 20, "", 0, kStaticMotionMax},
    {kSettings, "Quality", &S::quality, 40, "", 0, 50},
    {kSettings, "Distance", &S::distance, 4, "", 0, 20},
    {kSettings, "Blend", &S::blend, 0, "", 0, 100},
    {kSettings, "Skin", &S::skin, 2, "", 0, 0, true, Read::LowByte},  // applied only when 0..12
    {kFiles, "Logo", &S::logo, 0, "/Resources/Logo.jpg"},
    {kFiles, "Movie", &S::movie, 0, "/Resources/Movie.wmv"},
    {kSettings, "FlipHorizontal", &S::flipHorizontal, 0},
    {kSettings, "Flipvertical", &S::flipVertical, 0},
    {kSettings, "MouseInteraction", &S::mouseInteraction, 0},
    {kSettings, "HideMouse", &S::hideMouse, 1},
    {kSettings, "Smooth", &S::smooth, 1},
    {kSettings, "DetailMatching", &S::detailMatching, 0},
    {kSettings, "RecordingCodec", &S::recordingCodec, 0, ""},
    {kSettings, "VideoFileSource", &S::videoFileSource, 0},
    {kSettings, "Camera", &S::camera, 0, ""},
    {kSettings, "CameraBus", &S::cameraBus, 0, ""},
    {kSettings, "CameraFormat", &S::cameraFormat, 0, ""},
    {kSettings, "OutputType", &S::outputType, 0},  // a position outside the list: the first type
    {kSettings, "Ratio", &S::ratio, 0, "", 0, 3},
    {kSettings, "Library", &S::library, 0, ""},
    {kSettings, "Borderless", &S::borderless, 0},
    {kSettings, "Screen", &S::screen, 0, ""},
    {kSettings, "MotionMode", &S::motionMode, 0, "", 0, 2},
    {kSettings, "ShowLogoWhenIdle", &S::idleLogo, 0},
    {kSettings, "IdleTimeout", &S::idleTimeout, 3, "", 1, 60},
    {kSettings, "TextMosaic", &S::textMosaic, 0},
    {kSettings, "Text", &S::text, 0, "Hello and goodbye"},
    {kSettings, "RepeatDistance", &S::repeatDistance, 0, "", 0, 10},  // tile variety: 0 off
    {kSettings, "MaxUses", &S::maxUses, 0, "", 0, 100},               // 0: no limit
    // Guest tiles, newer still (off by default).
    {kSettings, "GuestTiles", &S::guestTiles, 0},
    {kSettings, "GuestPlaces", &S::guestPlaces, 500, "", 1, 3500},
    {kSettings, "GuestKey", &S::guestKey, 0, "Space"},  // a key name; empty: no key
    {kSettings, "GuestButton", &S::guestButton, 1},
    {kSettings, "GuestAutomatic", &S::guestAutomatic, 0},
    {kSettings, "GuestStillTime", &S::guestStillTime, 1000, "", 300, 5000},  // milliseconds
    {kSettings, "GuestInterval", &S::guestInterval, 5, "", 1, 60},           // seconds
    {kSettings, "ShowNewGuests", &S::showNewGuests, 10, "", 0, 60},          // seconds; 0: off
    {kSettings, "LibraryPassword", &S::libraryPassword, 0, kLibraryPasswordDefault, 0, 0, false,
     Read::EmptyIsDefault},
    {kSettings, "VirtualCamera", &S::virtualCamera, 0},
    {kContact, "Website", &S::website, 0, "", 0, 0, false, Read::WebAddress},
    {kContact, "Mail", &S::contactMail, 0, "", 0, 0, false, Read::MailAddress},
};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A section line without its closing bracket ("[Files") gets one more opening bracket and its closing
// one ("[[Files]"): the keys after it stay in a section nobody reads, as before, and the line is kept.
// Left as it is, SimpleIni would file those keys under a name with a line break in it, which each
// write would then add to.
std::string closeBrokenSectionLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[' &&
            line.find(']') == std::string_view::npos) {
            out.append(line.substr(0, first)).append("[").append(line.substr(first)).append("]");
        } else {
            out.append(line);
        }
        const std::size_t next = text.find_first_not_of("\r\n", end);
        out.append(text.substr(end, (next == std::string_view::npos ? text.size() : next) - end));
        pos = next == std::string_view::npos ? text.size() : next;
    }
    return out;
}

// Loads INI text; text SimpleIni cannot take reads as a file without keys. SimpleIni stops at a NUL
// byte: here it ends its line, so that the lines after it are read.
void loadIni(CSimpleIniA& ini, std::string_view text) {
    ini.SetSpaces(false);
    std::string lines(text);
    std::replace(lines.begin(), lines.end(), '\0', '\n');
    const std::string closed = closeBrokenSectionLines(lines);
    if (ini.LoadData(closed.data(), closed.size()) < 0) ini.Reset();
}

bool printableWithoutBlanks(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c != 0x7f; });
}

bool startsWithNoCase(const std::string& t, std::string_view prefix) {
    return t.size() > prefix.size() && sameName(std::string_view(t).substr(0, prefix.size()), prefix);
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

std::string defaultText(const SettingKey& k, const std::string& dataFolder) {
    return k.defaultText[0] == '/' ? dataFolder + k.defaultText : std::string(k.defaultText);
}

// A text is one line of the file: it ends at a line break (which would start a key of its own).
std::string textLine(const std::string& t) {
    std::string line = t.substr(0, t.find_first_of("\r\n"));
    if (line.size() > kMaxSettingsText) line.resize(kMaxSettingsText);
    return line;
}

struct SettingsText {
    std::string text;
    bool exists = false;
    bool whole = true;
    std::string problem;
};

// The file's text, read through the one descriptor opened. A missing file is an empty text, read
// whole; anything else that cannot be read whole gives what could be read and the reason.
SettingsText readSettingsText(const std::string& file) {
    SettingsText t;
    const auto fail = [&t](std::string problem) {
        t.whole = false;
        t.problem = std::move(problem);
        return t;
    };
    // Without O_NONBLOCK, opening a named pipe would wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return t;
        t.exists = true;
        return fail(std::strerror(errno));
    }
    t.exists = true;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    const bool tooLarge = static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes;
    t.text.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kMaxSettingsFileBytes));
    std::size_t done = 0;
    while (done < t.text.size()) {
        const ssize_t n = ::read(fd, t.text.data() + done, t.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            t.text.resize(done);
            return fail(std::strerror(e));
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    t.text.resize(done);
    if (tooLarge) {
        // Whole lines only: a key cut in two would read as another value.
        const auto lastBreak = t.text.find_last_of("\r\n");
        t.text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
        return fail("it is larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB");
    }
    if (t.text.find('\0') != std::string::npos) return fail("it holds NUL bytes");
    return t;
}

// "<file>.bad-20270101-094501", or with "-2", "-3", ... when that name is taken.
std::string keptName(const std::string& file, int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = file + ".bad-" + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

// Renames `file` to a free kept name; the name, or throws SettingsKeepError.
std::string keepOldFile(const std::string& file, const std::string& failure) {
    for (int attempt = 1;; ++attempt) {
        std::string name = keptName(file, attempt);
        int r = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // A file system without the flag: the name is checked first.
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                r = std::rename(file.c_str(), name.c_str());
            }
        }
        if (r == 0) return name;
        const int e = errno;
        if (e != EEXIST || attempt >= 100) {
            std::string text = failure;
            text.append(" (cannot keep the old file as ")
                .append(name)
                .append(": ")
                .append(std::strerror(e))
                .append(")");
            throw SettingsKeepError(text);
        }
    }
}

}  // namespace

std::span<const SettingKey> settingKeys() {
    return kKeys;
}

const SettingKey* findSettingKey(std::string_view name) {
    for (const SettingKey& k : kKeys)
        if (sameName(k.name, name)) return &k;
    return nullptr;
}

std::string settingsFilePath(const std::string& dataFolder) {
    return dataFolder + "/Settings/VRL.ini";
}

StoredSettings defaultSettings(const std::string& dataFolder, int defaultCodec) {
    StoredSettings s;
    for (const SettingKey& k : kKeys) {
        if (auto* i = std::get_if<int S::*>(&k.field)) s.*(*i) = k.defaultValue;
        if (auto* b = std::get_if<bool S::*>(&k.field)) s.*(*b) = k.defaultValue != 0;
        if (auto* t = std::get_if<std::string S::*>(&k.field))
            s.*(*t) =
                k.read == Read::Plain || k.read == Read::EmptyIsDefault ? defaultText(k, dataFolder) : "";
    }
    s.codec = defaultCodec;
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

std::optional<std::string> iniValue(std::string_view text, const char* section, const char* key) {
    CSimpleIniA ini(false, false, false);
    loadIni(ini, text);
    const char* value = ini.GetValue(section, key, nullptr);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

StoredSettings parseSettings(std::string_view text, const std::string& dataFolder, int defaultCodec) {
    CSimpleIniA ini(false, false, false);
    loadIni(ini, text);
    StoredSettings s = defaultSettings(dataFolder, defaultCodec);
    for (const SettingKey& k : kKeys) {
        const char* value = ini.GetValue(k.section, k.name, nullptr);
        if (value == nullptr) continue;
        if (auto* t = std::get_if<std::string S::*>(&k.field)) {
            std::string v(value);
            if (v.size() > kMaxSettingsText) v.resize(kMaxSettingsText);
            if (k.read == Read::WebAddress) v = webAddress(v);
            if (k.read == Read::MailAddress) v = mailAddress(v);
            if (!(v.empty() && k.read == Read::EmptyIsDefault)) s.*(*t) = v;
            continue;
        }
        const auto number = parseSettingsInteger(value);
        if (!number) continue;
        if (auto* i = std::get_if<int S::*>(&k.field))
            s.*(*i) = k.read == Read::LowByte ? *number & 0xFF : *number;
        if (auto* b = std::get_if<bool S::*>(&k.field)) s.*(*b) = *number != 0;
    }
    return s;
}

std::optional<std::string> formatSettings(std::string_view existing, const StoredSettings& s) {
    CSimpleIniA ini(false, false, false);
    loadIni(ini, existing);
    // The order of the table is the order of the keys in a new file.
    for (const SettingKey& k : kKeys) {
        if (!k.written) continue;
        if (auto* i = std::get_if<int S::*>(&k.field))
            ini.SetLongValue(k.section, k.name, s.*(*i), nullptr, false, false);
        if (auto* b = std::get_if<bool S::*>(&k.field))
            ini.SetLongValue(k.section, k.name, s.*(*b) ? 1 : 0, nullptr, false, false);
        if (auto* t = std::get_if<std::string S::*>(&k.field))
            ini.SetValue(k.section, k.name, textLine(s.*(*t)).c_str(), nullptr, false);
    }
    std::string content;
    if (ini.Save(content) < 0) return std::nullopt;
    return content;
}

SettingsReading readSettings(const std::string& file, const std::string& dataFolder, int defaultCodec) {
    SettingsText t = readSettingsText(file);
    return SettingsReading{parseSettings(t.text, dataFolder, defaultCodec), t.whole, std::move(t.problem)};
}

StoredSettings readSettingsFile(const std::string& file, const std::string& dataFolder, int defaultCodec) {
    return readSettings(file, dataFolder, defaultCodec).settings;
}

std::string writeSettingsFile(const std::string& file, const StoredSettings& s, bool keepOld) {
    const std::string failure = "Unable to write to " + file;
    const SettingsText old = readSettingsText(file);
    const auto content = formatSettings(old.text, s);
    if (!content) throw FileError(failure);

    // A file not read whole is kept under another name before the new one takes its place; if it
    // cannot be moved out of the way, nothing is written.
    std::string kept;
    if (old.exists && (keepOld || !old.whole)) kept = keepOldFile(file, failure);

    // Written whole to a temporary file beside it, flushed to disk, then renamed over the old file: a
    // write cut short at any point leaves the old file or the new one, and at worst a stale temporary
    // file that the next start removes.
    try {
        TempFileBeside temporary(file);
        temporary.write(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
        temporary.commit(true);
    } catch (const FileError& e) {
        throw FileError(failure + " (" + e.what() + ")");  // with the system's reason
    }
    return kept;
}

std::string libraryPassword(const std::string& dataFolder) {
    return readSettingsFile(settingsFilePath(dataFolder), dataFolder).libraryPassword;
}

}  // namespace vorlind
