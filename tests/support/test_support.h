// Files, folders and environment variables for the test programs. Paths are
// in the internal form ('\' separators), the form the OS layer takes; the test
// files live beside the test program, so that under wine their paths are
// absolute Windows paths (Z:\...).
#ifndef LINKPROBE_TESTS_SUPPORT_TEST_SUPPORT_H
#define LINKPROBE_TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "os/os.h"
#include "tool_os.h"

namespace test_support {

// An internal-form path as this platform's C++ streams and file calls take it
// (the tools' own).
using tool_os::NativePath;
// The test program's directory, internal form, without a trailing '\'.
std::string ProgramDirectory();
// The internal path of `name` (which may hold '\') in that directory.
std::string ProgramFile(const std::string& name);

// Removes the folder with everything in it, then creates it (and its
// parents) empty; true when it exists afterwards.
bool MakeEmptyFolder(const std::string& internal_path);
// Removes the folder with everything in it; a missing folder is no error.
void RemoveFolder(const std::string& internal_path);

// Writes the bytes to the file, replacing it; true on success.
bool WriteFile(const std::string& internal_path, const std::string& bytes);
// The whole file ("" when it cannot be read).
std::string ReadFile(const std::string& internal_path);
void RemoveFile(const std::string& internal_path);

// Sets the process environment variable (the tools' own); an empty value
// removes it on Windows, so use UnsetEnvironment to remove it on every
// platform.
using tool_os::SetEnvironment;
void UnsetEnvironment(const char* name);

#if defined(_WIN32)
// Collects, from the first call on, what any module of this process sends to
// the debugger (OutputDebugStringA), as a debugger would, and lets the
// program go on. More calls change nothing.
void StartDebuggerCapture();
// The text collected since the last call.
std::string TakeDebuggerText();
#endif

// Stops the thread `thread_id` (as os_thread_id names it) of this process for
// good inside this program's code, and answers once it is there; false when
// it cannot be reached or is not there within timeout_ms. It runs nothing
// more until the process ends, so whatever lock it holds stays held: park a
// thread only while it waits. On POSIX a signal interrupts it wherever it is;
// on Windows an APC reaches it once it waits alertably, as the socket waits
// do. For a program that then ends by EndProcess.
bool ParkThread(int32_t thread_id, int timeout_ms);

// Ends the process at once with the exit code, running nothing more in it:
// no exit handler, no static destructor, no join and, on Windows, no DLL
// detach, which would wait for the loader lock that a hanging unload holds.
// Flush what was written first.
[[noreturn]] void EndProcess(int code);

// The exported function `name` of a loaded module as a typed pointer; null
// when the module is null or does not export it.
template <class Fn>
Fn ModuleSymbol(void* module, const char* name) {
  void* symbol = module != nullptr ? os_module_symbol(module, name) : nullptr;
  Fn function = nullptr;
  memcpy(&function, &symbol, sizeof function);
  return function;
}

}  // namespace test_support

#endif
