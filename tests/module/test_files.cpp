/*
 * Makes, writes and reads files below the running program's directory. Paths are built and
 * answered with '\' and become the platform's form only where they reach the standard library.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "os/os.h"

namespace {

std::string Native(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

}  // namespace

std::string TestDirectory() {
  char path[1024] = {};
  os_executable_path(path, sizeof path);
  std::string text(path);
  const size_t slash = text.rfind('\\');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

std::string MakeTestFolder(const std::string& relative) {
  const std::string path = TestDirectory() + "\\" + relative;
  // Failures land in this error code instead of throwing, so the path is answered even when the
  // folder could not be made.
  std::error_code error;
  std::filesystem::remove_all(Native(path), error);
  std::filesystem::create_directories(Native(path), error);
  return path;
}

bool WriteTestFile(const std::string& path, const std::string& text) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadTestFile(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
