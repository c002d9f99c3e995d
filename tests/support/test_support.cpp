#include "test_support.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "os/os.h"
#include "os/os_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace test_support {

std::string ProgramDirectory() {
  char path[1024] = {};
  os_executable_path(path, sizeof path);  // empty when unknown
  const std::string text(path);
  // Splits at '\', the internal separator, on every platform: "C:\t\a.exe" gives "C:\t". Without a
  // separator, as with an unknown path, the answer is ".".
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
  // Closing flushes the buffer, so a write error that appears only then is still seen by fail(). A
  // failed open is reported the same way.
  out.close();
  return !out.fail();
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::string& internal_path) {
  std::ifstream in(NativePath(internal_path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void RemoveFile(const std::string& internal_path) {
  static_cast<void>(std::remove(NativePath(internal_path).c_str()));
}

void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable, so SetEnvironment with an empty value does the
  // same there.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

#if defined(_WIN32)
namespace {

// The handler runs on whichever thread sends the text, so the buffer needs a lock.
std::mutex g_debugger_mutex;
std::string g_debugger_text;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text.
LONG CALLBACK OnDebuggerText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // Element 0 holds the length and element 1 the address of the text.
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text != nullptr) {
    std::lock_guard<std::mutex> hold(g_debugger_mutex);
    g_debugger_text += text;
  }
  // Marks the exception as handled, so the thread that sent the text carries on.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void StartDebuggerCapture() {
  // The static is initialised once, so repeated calls register no second handler. The argument 1
  // puts it at the front of the handler chain.
  static void* const handler = AddVectoredExceptionHandler(1, &OnDebuggerText);
  static_cast<void>(handler);
}

std::string TakeDebuggerText() {
  std::lock_guard<std::mutex> hold(g_debugger_mutex);
  std::string text;
  // Swapping under the lock hands each piece of text out once and leaves the buffer empty for the
  // next call.
  text.swap(g_debugger_text);
  return text;
}
#endif

namespace {

// Threads parked so far; set by the parked thread itself, so lock-free.
std::atomic<int> g_parked{0};

#if defined(_WIN32)
VOID CALLBACK ParkInApc(ULONG_PTR) {
  g_parked.fetch_add(1);
  // Not alertable: no later APC brings the thread back out.
  for (;;) Sleep(INFINITE);
}

bool SendToPark(int32_t thread_id) {
  // QueueUserAPC requires this access right. The routine runs only when the target enters an
  // alertable wait, so successful queueing does not yet mean that the thread is parked.
  HANDLE thread = OpenThread(THREAD_SET_CONTEXT, FALSE, static_cast<DWORD>(thread_id));
  if (thread == nullptr) return false;
  const DWORD queued = QueueUserAPC(&ParkInApc, thread, 0);
  CloseHandle(thread);
  return queued != 0;
}
#else
void ParkInHandler(int) {
  g_parked.fetch_add(1);
  // Every signal is blocked while the handler runs: pause never returns.
  for (;;) pause();
}

bool SendToPark(int32_t thread_id) {
  struct sigaction action = {};
  // Replaces the handling of SIGUSR2 for the whole process and does not restore it.
  action.sa_handler = &ParkInHandler;
  sigfillset(&action.sa_mask);
  if (sigaction(SIGUSR2, &action, nullptr) != 0) return false;
  // tgkill addresses one thread; a signal sent to the process could be handled by any thread that
  // does not block it.
  return syscall(SYS_tgkill, static_cast<long>(getpid()), static_cast<long>(thread_id),
                 static_cast<long>(SIGUSR2)) == 0;
}
#endif

}  // namespace

bool ParkThread(int32_t thread_id, int timeout_ms) {
  static_assert(std::atomic<int>::is_always_lock_free, "the parked thread may not take a lock");
  // The target may be interrupted anywhere, even while holding a lock, so its counter update must
  // not need one.
  const int before = g_parked.load();
  // The counter is read before sending, so a thread that parks at once is not missed. Calls must
  // not overlap, because any parked thread moves the same counter. After a timeout the request may
  // still be pending and park the thread later.
  if (thread_id <= 0 || !SendToPark(thread_id)) return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_parked.load() == before) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    os_sleep_ms(1);
  }
  return true;
}

void EndProcess(int code) {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
  // Skips exit handlers and static destructors, which could otherwise wait for something a parked
  // thread holds.
  _exit(code);
}

}  // namespace test_support
