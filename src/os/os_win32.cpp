// The Win32 backend of the OS layer: locks, the debugger channel, modules,
// files, ids and clocks on the real Win32 calls. Sockets are in
// os_win32_net.cpp.
#include <io.h>
#include <string.h>
#include <time.h>
#include <windows.h>
#include <winsock2.h>

#include <new>

#include "os/ini_text.h"
#include "os/os.h"
#include "os/os_backend.h"

// A CRITICAL_SECTION first, so a framework's own CRITICAL_SECTION handed over
// as its log lock works with os_lock_enter / os_lock_leave.
struct OsLock {
  CRITICAL_SECTION section;
};

struct OsMutex {
  SRWLOCK lock;
};

struct OsCondition {
  CONDITION_VARIABLE variable;
};

// ---- locks ---------------------------------------------------------------------

OsLock* os_lock_create() {
  OsLock* lock = new (std::nothrow) OsLock;
  if (lock == nullptr) return nullptr;
  InitializeCriticalSection(&lock->section);
  return lock;
}

void os_lock_destroy(OsLock* lock) {
  if (lock == nullptr) return;
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void os_lock_enter(OsLock* lock) {
  if (lock != nullptr) EnterCriticalSection(&lock->section);
}

void os_lock_leave(OsLock* lock) {
  if (lock != nullptr) LeaveCriticalSection(&lock->section);
}

OsMutex* os_mutex_create() {
  OsMutex* mutex = new (std::nothrow) OsMutex;
  if (mutex == nullptr) return nullptr;
  InitializeSRWLock(&mutex->lock);
  return mutex;
}

void os_mutex_destroy(OsMutex* mutex) { delete mutex; }

void os_mutex_lock(OsMutex* mutex) {
  if (mutex != nullptr) AcquireSRWLockExclusive(&mutex->lock);
}

void os_mutex_unlock(OsMutex* mutex) {
  if (mutex != nullptr) ReleaseSRWLockExclusive(&mutex->lock);
}

// ---- waits ---------------------------------------------------------------------

OsCondition* os_condition_create() {
  OsCondition* condition = new (std::nothrow) OsCondition;
  if (condition == nullptr) return nullptr;
  InitializeConditionVariable(&condition->variable);
  return condition;
}

void os_condition_destroy(OsCondition* condition) { delete condition; }

OsResult os_condition_wait(OsCondition* condition, OsMutex* mutex, int32_t timeout_ms) {
  if (condition == nullptr || mutex == nullptr) return OS_FAILED;
  const DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (SleepConditionVariableSRW(&condition->variable, &mutex->lock, limit, 0)) return OS_OK;
  // ERROR_TIMEOUT; any other failure also returns with the lock held again.
  return OS_FAILED;
}

void os_condition_wake_all(OsCondition* condition) {
  if (condition != nullptr) WakeAllConditionVariable(&condition->variable);
}

// ---- debugger channel -------------------------------------------------------------

void os_backend_debug_output(const char* text) { OutputDebugStringA(text); }

// ---- modules ------------------------------------------------------------------------

void* os_module_of(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

void* os_module_find_loaded(const char* name) {
  if (name == nullptr) return nullptr;
  return GetModuleHandleA(name);
}

void* os_module_load(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(path);
}

void* os_module_symbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// GetProcAddress checks the handle against the loader's own list: no copy,
// nothing that memory can run out for.
OsResult os_module_find_symbol(void* module, const char* name, void** symbol) {
  if (symbol == nullptr) return OS_FAILED;
  *symbol = os_module_symbol(module, name);
  return OS_OK;
}

OsResult os_executable_path(char* destination, int size) {
  if (!os_common_destination_ok(destination, size)) return OS_FAILED;
  destination[0] = '\0';
  DWORD length = GetModuleFileNameA(nullptr, destination, static_cast<DWORD>(size));
  if (length == 0) {
    destination[0] = '\0';
    return OS_FAILED;
  }
  // A cut path fills the buffer; older systems then leave it unterminated.
  if (length >= static_cast<DWORD>(size)) length = static_cast<DWORD>(size - 1);
  destination[length] = '\0';
  return OS_OK;
}

// Hosts on Windows hand paths in the internal form already.
void os_path_from_host(char*) {}

// ---- files ---------------------------------------------------------------------------

bool os_file_exists(const char* path) {
  if (path == nullptr) return false;
  return _access(path, 0) == 0;
}

bool os_same_file(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  // Windows names compare without regard to ASCII case.
  for (;; ++a, ++b) {
    char ca = *a;
    char cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

namespace {

// The profile calls open whatever the name names and read it to its end: a
// named pipe or a device would hold them for ever or feed them without end.
// Only a regular file goes to them, of any size, as Windows itself reads
// one; anything else reads as a file that cannot be opened. A name that names
// nothing is left to them, so that a missing file and a missing folder read
// as they read them. A bare file name is looked for by them in the Windows
// folder, not where the checks here would look; the module never reads one.
// Answers why the file is refused, or null when they may read it.
const char* profile_calls_refusal(const char* file) {
  if (strpbrk(file, "\\/:") == nullptr) return nullptr;
  DWORD attributes = GetFileAttributesA(file);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder";
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return "it is a device";
  }
  // A named pipe is not even opened: an open would connect to its server.
  if (_strnicmp(file, "\\\\.\\pipe\\", 9) == 0) return "it is a named pipe";
  // Opening a device does not wait; reading it could.
  HANDLE handle =
      CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? nullptr
                                                                          : "it cannot be opened";
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_PIPE) return "it is a named pipe";
  if (type != FILE_TYPE_DISK) return "it is a device";
  return nullptr;
}

bool profile_calls_may_read(const char* file) { return profile_calls_refusal(file) == nullptr; }

}  // namespace

int os_ini_read_string(const char* file, const char* section, const char* key,
                       const char* default_value, char* destination, int size) {
  if (!os_common_destination_ok(destination, size)) return 0;
  destination[0] = '\0';
  // A null section or key would enumerate names, and a null file would read
  // win.ini; callers only read values from their own files, so these read
  // as a file that cannot be opened, as on POSIX.
  if (!os_common_ini_names_ok(file, section, key) || !profile_calls_may_read(file)) {
    return ini_text_read_string(nullptr, section, key, default_value, destination, size);
  }
  return static_cast<int>(GetPrivateProfileStringA(section, key, default_value, destination,
                                                   static_cast<DWORD>(size), file));
}

bool os_ini_file_refused(const char* path, char* reason, int size) {
  const char* why = path != nullptr ? profile_calls_refusal(path) : nullptr;
  if (why == nullptr) return false;
  (void)os_backend_copy_text(why, reason, size);
  return true;
}

// The profile calls read the file themselves and say nothing of memory.
bool os_ini_read_fault(char* reason, int size) {
  (void)os_backend_copy_text("", reason, size);
  return false;
}

int32_t os_ini_read_int(const char* file, const char* section, const char* key,
                        int32_t default_value) {
  if (!os_common_ini_names_ok(file, section, key) || !profile_calls_may_read(file)) {
    return default_value;
  }
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, default_value, file));
}

OsResult os_file_seek_end(intptr_t file, int* error) {
  DWORD code = NO_ERROR;
  if (file == OS_NO_FILE) {
    code = ERROR_INVALID_HANDLE;
  } else if (SetFilePointer(reinterpret_cast<HANDLE>(file), 0, nullptr, FILE_END) ==
             INVALID_SET_FILE_POINTER) {
    // INVALID_SET_FILE_POINTER is also a valid low half of a large offset;
    // only the error code tells a failure.
    code = GetLastError();
  }
  if (error != nullptr) *error = static_cast<int>(code);
  return code == NO_ERROR ? OS_OK : OS_FAILED;
}

OsResult os_file_write(intptr_t file, const void* data, int length, int* written) {
  os_common_set_count(written, 0);
  if (file == OS_NO_FILE || !os_common_bytes_ok(data, length)) return OS_FAILED;
  DWORD done = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(length), &done,
                 nullptr)) {
    return OS_FAILED;
  }
  os_common_set_count(written, static_cast<int>(done));
  return OS_OK;
}

// ---- process, threads, time ------------------------------------------------------------

int32_t os_process_id() { return static_cast<int32_t>(GetCurrentProcessId()); }

int32_t os_thread_id() { return static_cast<int32_t>(GetCurrentThreadId()); }

uint32_t os_tick_ms() { return GetTickCount(); }

uint64_t os_backend_system_time_100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

uint64_t os_backend_monotonic_us() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&count)) {
    return static_cast<uint64_t>(GetTickCount64()) * 1000u;
  }
  uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
  uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
  // Whole seconds and the rest apart, so the product cannot overflow.
  return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

int64_t os_time_now() { return static_cast<int64_t>(_time64(nullptr)); }

void os_local_time(int64_t seconds, int* hour, int* minute, int* second) {
  struct tm parts;
  __time64_t value = static_cast<__time64_t>(seconds);
  int h = 0, m = 0, s = 0;
  if (_localtime64_s(&parts, &value) == 0) {
    h = parts.tm_hour;
    m = parts.tm_min;
    s = parts.tm_sec;
  }
  if (hour != nullptr) *hour = h;
  if (minute != nullptr) *minute = m;
  if (second != nullptr) *second = s;
}

void os_trap() { DebugBreak(); }
