/*
 * Writes, reads and removes scratch files that the callers name by backslash paths. Each of these
 * operations converts its path only at the file call itself, so callers hold the internal form
 * throughout.
 */
#include "os_test_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "os/os.h"

namespace {

// POSIX treats a backslash as an ordinary name character, so an unconverted "a\b" would name one
// file, not b inside a.
std::string native(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

}  // namespace

std::string test_directory() {
  char path[1024] = {};
  int length = os_executable_path(path, sizeof path);
  std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  size_t slash = text.find_last_of('\\');
  return slash == std::string::npos ? std::string(".\\") : text.substr(0, slash + 1);
}

std::string test_file(const std::string& name) { return test_directory() + name; }

bool write_test_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string read_test_file(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void remove_test_file(const std::string& path) { std::remove(native(path).c_str()); }
