// The settings file VRL.ini: the one reader and writer of it, for the window, the command line and
// the libraries (the library password).
//
// One table lists every key: section, name, kind, default and the range its control brings it into.
// Reading gives the raw stored values (defaults for anything missing or unreadable); bringing values
// into their ranges is left to the controls that take them, as in the window.
//
// How odd files read (the same for every value, since there is one reader):
// - section and key names are matched without regard to case; blanks around names and values go;
// - a UTF-8 byte-order mark at the start is skipped;
// - lines starting with ';' or '#' are comments; a comment after a value is part of the value;
// - a key given twice in its section: the last one counts (a section given twice is one section);
// - quotes around a value are kept: the value is taken verbatim;
// - lines that are neither a section, a key line nor a comment are ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vorlind {

struct StoredSettings {
    // Section Settings, in file order.
    int basicTileSize = 0;
    int codec = 0;
    int priority = 0;
    int numberOfTiles = 0;
    int dynamicMotion = 0;
    int staticMotion = 0;
    int quality = 0;
    int distance = 0;
    int blend = 0;
    int skin = 0;  // held in one byte: 0..255
    // Section Files.
    std::string logo;
    std::string movie;
    // Section Settings again.
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool mouseInteraction = false;  // true: the interaction is off
    bool hideMouse = false;
    bool smooth = false;
    bool detailMatching = false;  // newer than the others: at the end of its section
    int repeatDistance = 0;       // tile variety, newer still: 0..10, 0 off
    int maxUses = 0;              // 0: no limit
    // Read only (a file that has them keeps them). The password of library packages.
    std::string libraryPassword;
    // The maker's web site and mail address: empty when the file has none or holds something that is
    // not an http(s) address or a plain mail address; the program's own defaults apply then.
    std::string website;
    std::string contactMail;

    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

// Texts are kept up to this many bytes.
inline constexpr std::size_t kMaxSettingsText = 2047;

// The password of library packages when the settings give none. It only keeps casual unzipping away:
// it ships with the program, and any password in the settings file lies there in clear.
inline constexpr const char* kLibraryPasswordDefault = "Qm7#vLd2$Tp9wXe&Rn4z";

// One key of the file.
struct SettingKey {
    enum class Read {
        Plain,           // as stored
        LowByte,         // an integer held in one byte: taken modulo 256
        EmptyIsDefault,  // a text whose empty value gives the default
        WebAddress,      // a text kept only when it is an http(s) address
        MailAddress,     // a text kept only when it is one plain mail address
    };
    const char* section;
    const char* name;
    std::variant<int StoredSettings::*, bool StoredSettings::*, std::string StoredSettings::*> field;
    int defaultValue = 0;          // integers and booleans (1 or 0)
    const char* defaultText = "";  // texts; a text starting with '/' lies inside the data folder
    int low = 0, high = 0;         // integers: the range the control brings the value into (none when equal)
    bool written = true;           // false: read only, kept as the file has it
    Read read = Read::Plain;
};

// Every key, in the order in which they are read and written.
std::span<const SettingKey> settingKeys();

// The key of that name (matched without regard to case), or null.
const SettingKey* findSettingKey(std::string_view name);

// The settings file of a data folder: <DataFolder>/Settings/VRL.ini.
std::string settingsFilePath(const std::string& dataFolder);

// The defaults, with the logo and movie paths inside `dataFolder`. `defaultCodec` is the codec
// position taken when the file holds none (the program passes the position of its preferred codec).
StoredSettings defaultSettings(const std::string& dataFolder, int defaultCodec = 1);

// An integer value as the file holds it: decimal with an optional sign, or hexadecimal with the
// prefix 0x; surrounding blanks are ignored. Anything else, and numbers outside the 32-bit range,
// give nothing.
std::optional<int> parseSettingsInteger(const std::string& text);

// The value of `key` in `section` of INI text, read by the rules above; nothing when it is missing.
std::optional<std::string> iniValue(std::string_view text, const char* section, const char* key);

// The settings held by the text of a settings file.
StoredSettings parseSettings(std::string_view text, const std::string& dataFolder, int defaultCodec = 1);

// The text of the settings file once `s` is written into `existing` (the file's old text, empty for
// a new file): keys the text holds keep their places and any other content is kept; a new key goes
// to the end of its section, and a new file gets section Settings with the integers and then the
// booleans, then section Files. Nothing when the text cannot be made.
std::optional<std::string> formatSettings(std::string_view existing, const StoredSettings& s);

// Reads the file through one descriptor; a missing or unreadable file, or anything but a regular file
// of at most 1 MiB, reads as a file without keys.
StoredSettings readSettingsFile(const std::string& file, const std::string& dataFolder, int defaultCodec = 1);

// Writes every written key into the file. The file is written whole to a temporary file next to it
// and renamed over it, so it is never left half-written. Throws FileError
// "Unable to write to <file> (<reason>)" on failure.
void writeSettingsFile(const std::string& file, const StoredSettings& s);

// LibraryPassword of section Settings in the settings file of `dataFolder`; a missing file, key or
// empty value gives kLibraryPasswordDefault.
std::string libraryPassword(const std::string& dataFolder);

}  // namespace vorlind
