// "Start in presentation at login": a desktop entry in the session's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts the program with --presentation.
#pragma once

#include <QString>

namespace vorlind::app {

// The autostart entry's path.
QString autostartEntryPath();

// The entry's text for the program at `program` (its path quoted as desktop entries want it).
QString autostartEntryText(const QString& program);

// Whether the entry is there.
bool autostartEnabled();

// Writes the entry (whole, or not at all) or removes it; the reason when that failed, else empty.
QString setAutostart(bool enabled, const QString& program);

}  // namespace vorlind::app
