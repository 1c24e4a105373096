// The settings file VRL.ini: seventeen keys in two sections, read once at start-up and written at
// the end of a run, and two optional addresses in a third section.
//
// This layer knows the file, not the window: it gives the raw stored values (defaults for anything
// missing or unreadable) and writes them back. Bringing values into their ranges is left to the
// controls that take them, as in the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlind::app {

struct StoredSettings {
    // Section Settings, in file order.
    int basicTileSize = 24;
    int codec = 1;
    int priority = 2;
    int numberOfTiles = 36;
    int dynamicMotion = 90;
    int staticMotion = 20;
    int quality = 40;
    int distance = 4;
    int blend = 0;
    int skin = 2;  // held in one byte: 0..255
    // Section Files.
    std::string logo;
    std::string movie;
    // Section Settings again.
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool mouseInteraction = false;  // true: the interaction is off
    bool hideMouse = true;
    bool smooth = true;
    // Section Contact, read only (a file that has it keeps it): the maker's web site and mail address.
    // Empty when the file has none or holds something that is not an http(s) address or a plain mail
    // address; the program's own defaults apply then.
    std::string website;
    std::string contactMail;

    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

// Texts are kept up to this many bytes.
inline constexpr std::size_t kMaxSettingsText = 2047;

// The defaults, with the logo and movie paths inside `dataFolder`. `defaultCodec` is the codec
// position taken when the file holds none (the program passes the position of its preferred codec).
StoredSettings defaultSettings(const std::string& dataFolder, int defaultCodec = 1);

// An integer value as the file holds it: decimal with an optional sign, or hexadecimal with the
// prefix 0x; surrounding blanks are ignored. Anything else, and numbers outside the 32-bit range,
// give nothing.
std::optional<int> parseSettingsInteger(const std::string& text);

// Reads the file; a missing or unreadable file reads as a file without keys. Section and key names
// are matched without regard to case.
StoredSettings readSettingsFile(const std::filesystem::path& file, const std::string& dataFolder,
                                int defaultCodec = 1);

// Writes every key. Keys that the file holds already keep their places (and any other content is
// kept); a new file gets section Settings with the integers and then the booleans, then section
// Files. The file is written whole to a temporary file next to it and renamed over it, so it is
// never left half-written. Returns the error text "Unable to write to <file>" on failure.
std::optional<std::string> writeSettingsFile(const std::filesystem::path& file, const StoredSettings& s);

}  // namespace vorlind::app
