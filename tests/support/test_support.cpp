#include "test_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "os/os.h"

namespace test_support {

std::string NativePath(std::string internal_path) {
#if !defined(_WIN32)
  for (char& c : internal_path) {
    if (c == '\\') c = '/';
  }
#endif
  return internal_path;
}

std::string ProgramDirectory() {
  char path[1024] = {};
  const int length = os_executable_path(path, sizeof path);
  const std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  const size_t cut = text.find_last_of('\\');
  return cut == std::string::npos ? std::string(".") : text.substr(0, cut);
}

std::string ProgramFile(const std::string& name) { return ProgramDirectory() + "\\" + name; }

bool MakeEmptyFolder(const std::string& internal_path) {
  const std::string native = NativePath(internal_path);
  std::error_code error;
  std::filesystem::remove_all(native, error);
  std::filesystem::create_directories(native, error);
  return std::filesystem::is_directory(native, error);
}

void RemoveFolder(const std::string& internal_path) {
  std::error_code error;
  std::filesystem::remove_all(NativePath(internal_path), error);
}

bool WriteFile(const std::string& internal_path, const std::string& bytes) {
  std::ofstream out(NativePath(internal_path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

std::string ReadFile(const std::string& internal_path) {
  std::ifstream in(NativePath(internal_path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void RemoveFile(const std::string& internal_path) {
  static_cast<void>(std::remove(NativePath(internal_path).c_str()));
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace test_support
