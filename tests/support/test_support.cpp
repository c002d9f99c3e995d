#include "test_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "os/os.h"

#if defined(_WIN32)
#include <windows.h>
#endif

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

#if defined(_WIN32)
namespace {

std::mutex g_debugger_mutex;
std::string g_debugger_text;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text.
LONG CALLBACK OnDebuggerText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text != nullptr) {
    std::lock_guard<std::mutex> hold(g_debugger_mutex);
    g_debugger_text += text;
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void StartDebuggerCapture() {
  static void* const handler = AddVectoredExceptionHandler(1, &OnDebuggerText);
  static_cast<void>(handler);
}

std::string TakeDebuggerText() {
  std::lock_guard<std::mutex> hold(g_debugger_mutex);
  std::string text;
  text.swap(g_debugger_text);
  return text;
}
#endif

}  // namespace test_support
