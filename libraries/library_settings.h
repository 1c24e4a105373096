// Settings of the picture libraries that live in the settings file.
//
// LibraryPassword: the password under which library packages are written and read. It is read from
// key LibraryPassword of section [Settings] in <DataFolder>/Settings/VRL.ini; a missing file, key or
// empty value gives the default below. It only keeps casual unzipping away: the default ships with the
// program, and any password in the settings file lies there in clear.
#pragma once

#include <string>

namespace vorlind {

inline constexpr const char* kLibraryPasswordDefault = "Qm7#vLd2$Tp9wXe&Rn4z";

// The settings file of a data folder.
std::string settingsFilePath(const std::string& dataFolder);

// LibraryPassword as set for `dataFolder`.
std::string libraryPassword(const std::string& dataFolder);

}  // namespace vorlind
