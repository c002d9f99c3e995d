// The stand-in's own settings: an INI file named by the environment variable
// MORFAB_INI, else Varno.ini beside the host executable. Every read goes to
// the file afresh, so a test may change a value between two calls.
#ifndef MORFAB_SETTINGS_H
#define MORFAB_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace morfab {

// The settings file's path, internal form (backslashes).
std::string SettingsPath();
// The directory part of an internal-form path, without the trailing backslash
// (empty when the path has no backslash).
std::string DirectoryOf(const std::string& path);
// True for "\x", "\\server\x" and "C:\x" forms.
bool IsAbsolutePath(const std::string& path);
// A path from the settings: absolute ones as they stand, relative ones joined
// to the settings file's directory.
std::string ResolveBesideSettings(const std::string& path);

int32_t ReadSettingInt(const char* section, const char* key, int32_t default_value);
std::string ReadSettingString(const char* section, const char* key);
// A comma-separated list of decimal integers ("66, 991"); blanks and
// unreadable items are skipped.
std::vector<int32_t> ReadSettingIntList(const char* section, const char* key);

}  // namespace morfab

#endif
