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
// - lines that are neither a section, a key line nor a comment are ignored;
// - a NUL byte ends its line, not the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "mosaic/error.h"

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
    // The show as it was left, back at every start (newer still, at the end of their section): the
    // source, the camera by name and bus with its format, the output, the library, the presentation,
    // the motion mode with the idle logo, and the text mosaic.
    bool videoFileSource = false;
    std::string camera;
    std::string cameraBus;
    std::string cameraFormat;  // the format's entry as the format list shows it
    int outputType = 0;        // position in the list of output types
    int ratio = 0;             // 0 the source's shape, 1 16:9, 2 16:10, 3 4:3
    std::string library;       // its name in the library list; empty or not there: the first one
    bool borderless = false;
    std::string screen;  // the presentation's screen by name; empty: another than the main window's
    int motionMode = 0;  // 0 no motion detection, 1 dynamic, 2 static
    bool idleLogo = false;
    int idleTimeout = 3;
    bool textMosaic = false;
    std::string text;
    int repeatDistance = 0;      // tile variety, newer still: 0..10, 0 off
    int maxUses = 0;             // 0: no limit
    bool virtualCamera = false;  // the output also goes to a virtual camera; newer still
    // Guest tiles (newer still, at the end of their section): on or off, the guests' places, the
    // three triggers (a key by name, the button, automatic capture with the stillness it waits for and
    // the least time between two pictures), and for how long a new guest is shown at once.
    bool guestTiles = false;
    int guestPlaces = 500;
    std::string guestKey = "Space";
    bool guestButton = true;
    bool guestAutomatic = false;
    int guestStillTime = 1000;  // milliseconds
    int guestInterval = 5;      // seconds
    int showNewGuests = 10;     // seconds; 0: off
    // Read only (a file that has them keeps them). The password of library packages.
    std::string libraryPassword;
    // The maker's web site and mail address: empty when the file has none or holds something that is
    // not an http(s) address or a plain mail address; the program's own defaults apply then.
    std::string website;
    std::string contactMail;
    // The recording codec by what it is rather than its place in a list that differs between
    // machines: "<encoder> <FourCC>", e.g. "mjpeg MJPG"; empty when the file names none. Newer than
    // Codec, which is still written for older versions.
    std::string recordingCodec;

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

// Files are read up to this many bytes; a larger one reads as its first lines up to the bound.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} << 20;

// A settings file as read: its settings, and whether it was read whole.
struct SettingsReading {
    StoredSettings settings;
    // False when the file exists but could not be read whole: it cannot be opened or read, is no
    // regular file, is larger than kMaxSettingsFileBytes or holds NUL bytes. What could be read is
    // in `settings` all the same (defaults for the rest).
    bool whole = true;
    std::string problem;  // why it was not read whole, in a few words ("Permission denied")
};

// Reads the file through one descriptor. A missing file reads whole, as a file without keys.
SettingsReading readSettings(const std::string& file, const std::string& dataFolder, int defaultCodec = 1);

// The settings of readSettings, whole or not.
StoredSettings readSettingsFile(const std::string& file, const std::string& dataFolder, int defaultCodec = 1);

// The settings file could not be renamed out of the way (see writeSettingsFile): nothing was written.
struct SettingsKeepError : FileError {
    using FileError::FileError;
};

// Writes every written key into the file, keeping its other content. The file is written whole to a
// temporary file next to it and renamed over it, so it is never left half-written.
// A file that is there but is not read whole now, or any file there when `keepOld` is set (the
// caller read it in part earlier), is never written over: it is first renamed to
// "<file>.bad-<local time>" (a name not yet taken), and the new file is made from what could be read
// of it. Returns the name the old file was kept under, empty when none was kept.
// Throws SettingsKeepError "Unable to write to <file> (cannot keep the old file as <name>: <reason>)"
// when that rename fails (nothing is written then), and FileError "Unable to write to <file>
// (<reason>)" when the write fails.
std::string writeSettingsFile(const std::string& file, const StoredSettings& s, bool keepOld = false);

// LibraryPassword of section Settings in the settings file of `dataFolder`; a missing file, key or
// empty value gives kLibraryPasswordDefault.
std::string libraryPassword(const std::string& dataFolder);

}  // namespace vorlind
