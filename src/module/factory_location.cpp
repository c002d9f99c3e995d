// Factory module location through the framework's INI files. The paths read
// from them may be written in the system's own form (a Linux INI with '/');
// each is turned into the internal form as it is read, so the relative and
// absolute tests and the joins treat it as any other path.
#include "module/factory_location.h"

#include <string.h>

#include "os/os.h"
#include "util/text_helpers.h"

namespace {

const char kDefaultIni[] = "Varno.ini";

}  // namespace

void TrimBlanks(const char* value, char* result, int size) {
  if (result == nullptr || size <= 0) return;
  result[0] = '\0';
  if (value == nullptr) return;
  const char* first = value;
  while (*first == ' ' || *first == '\t') ++first;
  // A value of blanks alone leaves first on the terminator, so end equals first and the length is
  // 0.
  const char* end = first + strlen(first);
  while (end > first && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const int length = static_cast<int>(end - first);
  if (length > 0 && length < size) CopyTextN(result, size, first, length);
}

void JoinDefaultDllPath(const char* directory, const char* name, char* result, int size) {
  if (result == nullptr || size <= 0) return;
  // Emptied before directory or name is read, so neither may point into result.
  result[0] = '\0';
  if (IsBlank(directory)) {
    CopyText(result, size, name);
    return;
  }
  AppendText(result, size, directory);
  AppendText(result, size, "\\");
  AppendText(result, size, name);
}

void ResolveRelativeDll(const char* ini_path, const char* name, char* result, int size) {
  char raw[kMessageSize] = {};
  char flag[10] = {};
  os_ini_read_string(ini_path, "361", "NotUseDefaultDllPath", "0", raw, kMessageSize);
  raw[kMessageSize - 1] = '\0';
  // Ten bytes hold nine characters: "1" or "10" turns the default path off, while the ten
  // characters "1000000000" leave flag empty, which counts as not set.
  TrimBlanks(raw, flag, sizeof flag);
  if (flag[0] == '1') {
    JoinFileDirectory(ini_path, name, result, size);
    return;
  }
  char directory[kPathSize] = {};
  os_ini_read_string(ini_path, "DefaultValue", "DllPath", "", directory, kPathSize);
  directory[kPathSize - 1] = '\0';
  os_path_from_host(directory);
  char combined[kPathSize] = {};
  JoinDefaultDllPath(directory, name, combined, kPathSize);
  // DllPath "bin" with DLL "a.dll" gives "bin\a.dll", taken beside the INI file; "D:\bin" gives
  // "D:\bin\a.dll", used as it stands.
  if (IsRelativePath(combined)) {
    JoinFileDirectory(ini_path, combined, result, size);
  } else {
    CopyText(result, size, combined);
  }
}

void ResolveFactoryDllPath(const char* ini_path, char* dll_path, int size) {
  char raw[kMessageSize] = {};
  char name[kPathSize] = {};
  os_ini_read_string(ini_path, "361", "DLL", "", raw, kMessageSize);
  raw[kMessageSize - 1] = '\0';
  TrimBlanks(raw, name, kPathSize);
  os_path_from_host(name);
  // An absolute name bypasses NotUseDefaultDllPath and DllPath. A name too long for its buffer was
  // emptied by TrimBlanks and goes the relative way, like a missing entry.
  if (IsRelativePath(name)) {
    ResolveRelativeDll(ini_path, name, dll_path, size);
  } else {
    CopyText(dll_path, size, name);
  }
}

int FollowRedirect(const char* ini_path, char* result, int size) {
  // Every file read so far; a redirect back to one of them would never end.
  // Files are compared as the file system tells them apart: on POSIX A.ini
  // and a.ini are two files.
  char visited[kMaxRedirects + 1][kPathSize] = {};
  int visited_count = 0;
  char current[kPathSize] = {};
  if (!CopyText(current, kPathSize, ini_path)) return 0;
  for (;;) {
    for (int i = 0; i < visited_count; ++i) {
      if (os_same_file(visited[i], current)) return 0;
    }
    if (visited_count == kMaxRedirects + 1) return 0;
    CopyText(visited[visited_count++], kPathSize, current);

    char value[kPathSize] = {};
    os_ini_read_string(current, "Redirect", "Path", "", value, kPathSize);
    value[kPathSize - 1] = '\0';
    os_path_from_host(value);
    if (IsBlank(value)) {
      CopyText(result, size, current);
      return 1;
    }
    if (IsRelativePath(value)) {
      JoinFileDirectory(current, value, result, size);
      return 1;
    }
    CopyText(current, kPathSize, value);
  }
}

// Expects registry_path in the internal form already: unlike the values read from INI files, it is
// not converted here.
int ResolveIniPath(const char* registry_path, char* ini_path, int size) {
  char start[kPathSize] = {};
  if (registry_path == nullptr || registry_path[0] == '\0') {
    JoinExeDirectory(kDefaultIni, start, kPathSize);
  } else if (IsRelativePath(registry_path)) {
    JoinExeDirectory(registry_path, start, kPathSize);
  } else {
    CopyText(start, kPathSize, registry_path);
  }
  return FollowRedirect(start, ini_path, size);
}

void* LocateFactoryModule(const char* registry_path) {
  char ini_path[kPathSize] = {};
  // On failure ini_path stays empty, so no library path may be worked out from it.
  if (!ResolveIniPath(registry_path, ini_path, kPathSize)) return nullptr;
  char dll_path[kPathSize] = {};
  ResolveFactoryDllPath(ini_path, dll_path, kPathSize);
  return os_module_load(dll_path);
}
