// The Win32 side of the host door: why a module did not load, unloading
// modules, opening and closing log files, a sleep.
#include <windows.h>

#include "os/os_backend.h"
#include "os/os_host.h"

int os_module_load_error(char* destination, int size) {
  const DWORD code = GetLastError();
  char text[512];
  // Some messages name the file as an insert ("%1 is not a valid Win32
  // application"); the caller names the file, so the inserts say "the module".
  static const char kInsert[] = "the module";
  DWORD_PTR inserts[4];
  for (DWORD_PTR& insert : inserts) insert = reinterpret_cast<DWORD_PTR>(kInsert);
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                                code, 0, text, sizeof text, reinterpret_cast<va_list*>(inserts));
  // The system's messages end in a full stop and a line break.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    // No message for the code: the code itself, in decimal.
    char digits[16];
    int count = 0;
    DWORD rest = code;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    const char kPrefix[] = "error ";
    for (length = 0; kPrefix[length] != '\0'; ++length) text[length] = kPrefix[length];
    while (count > 0) text[length++] = digits[--count];
  }
  text[length] = '\0';
  return os_backend_copy_text(text, destination, size);
}

void os_module_unload(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

void os_module_keep_loaded(const void* address) {
  HMODULE module = nullptr;
  static_cast<void>(
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCSTR>(address), &module));
}

struct OsThread {
  HANDLE handle;
};

namespace {

// What the new thread runs; the thread frees it, so a handle let go at once
// takes nothing from it.
struct ThreadStart {
  OsThreadEntry entry;
  void* argument;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  HeapFree(GetProcessHeap(), 0, parameter);
  start.entry(start.argument);
  return 0;
}

}  // namespace

OsThread* os_thread_start(OsThreadEntry entry, void* argument) {
  HANDLE heap = GetProcessHeap();
  auto* start = static_cast<ThreadStart*>(HeapAlloc(heap, 0, sizeof(ThreadStart)));
  auto* thread = static_cast<OsThread*>(HeapAlloc(heap, 0, sizeof(OsThread)));
  if (start == nullptr || thread == nullptr) {
    if (start != nullptr) HeapFree(heap, 0, start);
    if (thread != nullptr) HeapFree(heap, 0, thread);
    return nullptr;
  }
  start->entry = entry;
  start->argument = argument;
  thread->handle = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (thread->handle == nullptr) {
    HeapFree(heap, 0, start);
    HeapFree(heap, 0, thread);
    return nullptr;
  }
  return thread;
}

void os_thread_join(OsThread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  os_thread_detach(thread);
}

void os_thread_detach(OsThread* thread) {
  if (thread == nullptr) return;
  CloseHandle(thread->handle);
  HeapFree(GetProcessHeap(), 0, thread);
}

intptr_t os_file_open_append(const char* path) {
  if (path == nullptr) return OS_NO_FILE;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OS_NO_FILE;
  return reinterpret_cast<intptr_t>(file);
}

void os_file_close(intptr_t file) {
  if (file != OS_NO_FILE) CloseHandle(reinterpret_cast<HANDLE>(file));
}

void os_sleep_ms(int milliseconds) {
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}
