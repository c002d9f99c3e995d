// Scratch files of the fuzz targets that read INI files: one folder per
// process (in TMPDIR or /tmp on POSIX; beside the program on Windows, where
// the profile calls want absolute Windows paths), and files written and
// removed in it (through the tests' support library). Paths are in the
// module's internal form ('\').
#ifndef LINKPROBE_FUZZ_FUZZ_FILES_H
#define LINKPROBE_FUZZ_FUZZ_FILES_H

#include <stdlib.h>

#include <string>

#include "os/os.h"
#include "support/test_support.h"

namespace fuzz_files {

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
    base = test_support::ProgramDirectory();
#else
    const char* tmp = getenv("TMPDIR");
    base = Internal(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    while (base.size() > 1 && base.back() == '\\') base.pop_back();
#endif
    std::string path = base + "\\lpfuzz-" + tag + "-" + std::to_string(os_process_id());
    test_support::MakeEmptyFolder(path);
    return path;
  }();
  // Removed again when the process ends normally.
  static const struct Cleanup {
    ~Cleanup() { test_support::RemoveFolder(folder); }
  } cleanup;
  (void)cleanup;
  return folder;
}

}  // namespace fuzz_files

#endif  // LINKPROBE_FUZZ_FUZZ_FILES_H
