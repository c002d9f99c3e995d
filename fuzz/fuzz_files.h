// Scratch files of the fuzz targets that read INI files: one folder per
// process (in TMPDIR or /tmp on POSIX; beside the program on Windows, where
// the profile calls want absolute Windows paths), and files written and
// removed in it. Paths are in the module's internal form ('\').
#ifndef LINKPROBE_FUZZ_FUZZ_FILES_H
#define LINKPROBE_FUZZ_FUZZ_FILES_H

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "os/os.h"

namespace fuzz_files {

inline std::string Native(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

inline std::string Internal(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The folder, made on first use and emptied of what an earlier run of the
// same process id left; internal form, no trailing '\'.
inline const std::string& Folder(const char* tag) {
  static const std::string folder = [tag] {
    std::string base;
#ifdef _WIN32
    char exe[1024] = {};
    os_executable_path(exe, sizeof exe);
    base = exe;
    base = base.substr(0, base.rfind('\\'));
#else
    const char* tmp = getenv("TMPDIR");
    base = Internal(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    while (base.size() > 1 && base.back() == '\\') base.pop_back();
#endif
    std::string path = base + "\\lpfuzz-" + tag + "-" + std::to_string(os_process_id());
    std::error_code error;
    std::filesystem::remove_all(Native(path), error);
    std::filesystem::create_directories(Native(path), error);
    return path;
  }();
  // Removed again when the process ends normally.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code error;
      std::filesystem::remove_all(Native(folder), error);
    }
  } cleanup;
  (void)cleanup;
  return folder;
}

inline bool Write(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(Native(path).c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

inline void Remove(const std::string& path) { remove(Native(path).c_str()); }

}  // namespace fuzz_files

#endif  // LINKPROBE_FUZZ_FUZZ_FILES_H
