// The set of open descriptors of the test process, to show that a code path
// left no socket open and closed none it does not own. Linux only (through
// /proc); elsewhere the census is empty and `Available()` is false.
#ifndef LINKPROBE_TESTS_FD_CENSUS_H
#define LINKPROBE_TESTS_FD_CENSUS_H

#include <set>
#include <string>
#include <system_error>

#if defined(__linux__)
#include <filesystem>
#endif

namespace fd_census {

inline bool Available() {
#if defined(__linux__)
  return true;
#else
  return false;
#endif
}

inline std::set<int> Take() {
  std::set<int> open;
#if defined(__linux__)
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  // The iterator's own descriptor is open while it lists; it is closed now.
  std::set<int> still;
  for (int fd : open) {
    if (std::filesystem::exists("/proc/self/fd/" + std::to_string(fd), error)) still.insert(fd);
  }
  return still;
#else
  return open;
#endif
}

}  // namespace fd_census

#endif
