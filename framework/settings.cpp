/*
 * Locates the INI file and reads single values from it. Each reader goes through SettingsPath
 * again, so a changed environment variable or file counts from the next read. Paths are split and
 * tested on backslashes alone, which is why outside paths are converted to internal form first.
 */
#include "settings.h"

#include <stdlib.h>

#include "os/os.h"
#include "os/os_host.h"

namespace morfab {
namespace {

constexpr int kValueSize = 1024;
constexpr int kPathSize = 1024;

}  // namespace

std::string SettingsPath() {
  const char* named = getenv("MORFAB_INI");
  if (named != nullptr && named[0] != '\0') {
    std::string path(named);
    os_path_to_internal(&path[0]);
    return path;
  }
  char executable[kPathSize] = {};
  // The bare name has no directory part, so ResolveBesideSettings then leaves relative paths
  // relative.
  if (os_executable_path(executable, kPathSize) != OS_OK) return "Varno.ini";
  std::string directory = DirectoryOf(executable);
  return directory.empty() ? std::string("Varno.ini") : directory + "\\Varno.ini";
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '\\') return true;
  // "C:x" fails here, having no backslash after the colon, and is treated as relative.
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

std::string ResolveBesideSettings(const std::string& path) {
  std::string internal(path);
  if (!internal.empty()) os_path_to_internal(&internal[0]);
  if (internal.empty() || IsAbsolutePath(internal)) return internal;
  std::string directory = DirectoryOf(SettingsPath());
  return directory.empty() ? internal : directory + "\\" + internal;
}

int32_t ReadSettingInt(const char* section, const char* key, int32_t default_value) {
  return os_ini_read_int(SettingsPath().c_str(), section, key, default_value);
}

std::string ReadSettingString(const char* section, const char* key) {
  char value[kValueSize] = {};
  os_ini_read_string(SettingsPath().c_str(), section, key, "", value, kValueSize);
  return value;
}

std::vector<int32_t> ReadSettingIntList(const char* section, const char* key) {
  std::vector<int32_t> values;
  std::string text = ReadSettingString(section, key);
  size_t start = 0;
  // For "66, 991" the items are "66" and " 991", whose leading blank strtol skips; start then
  // becomes 8, past the size of 7, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    char* stop = nullptr;
    long value = strtol(item.c_str(), &stop, 10);
    bool has_digits = stop != item.c_str();
    while (stop != nullptr && (*stop == ' ' || *stop == '\t')) ++stop;
    // Only blanks may follow the digits, so "12x" is skipped whole rather than read as 12.
    if (has_digits && stop != nullptr && *stop == '\0')
      values.push_back(static_cast<int32_t>(value));
    start = end + 1;
  }
  return values;
}

}  // namespace morfab
