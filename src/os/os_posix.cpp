// The POSIX backend of the OS layer: locks, the debugger channel, modules,
// files, ids and clocks. Sockets are in os_posix_net.cpp, INI reads in
// os_posix_ini.cpp.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "os/os.h"
#include "os/os_backend.h"
#include "os/os_posix_path.h"

struct OsLock {
  pthread_mutex_t mutex;
};

struct OsMutex {
  pthread_mutex_t mutex;
};

struct OsCondition {
  pthread_cond_t condition;
};

int os_posix_native_path(const char* path, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (path == nullptr) return 0;
  size_t length = strlen(path);
  if (length >= size) return 0;
  for (size_t i = 0; i < length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[length] = '\0';
  return 1;
}

// ---- locks ---------------------------------------------------------------------

OsLock* os_lock_create() {
  OsLock* lock = new (std::nothrow) OsLock;
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int failed = pthread_mutex_init(&lock->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (failed != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void os_lock_destroy(OsLock* lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void os_lock_enter(OsLock* lock) {
  if (lock != nullptr) pthread_mutex_lock(&lock->mutex);
}

void os_lock_leave(OsLock* lock) {
  if (lock != nullptr) pthread_mutex_unlock(&lock->mutex);
}

OsMutex* os_mutex_create() {
  OsMutex* mutex = new (std::nothrow) OsMutex;
  if (mutex == nullptr) return nullptr;
  if (pthread_mutex_init(&mutex->mutex, nullptr) != 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

void os_mutex_destroy(OsMutex* mutex) {
  if (mutex == nullptr) return;
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

void os_mutex_lock(OsMutex* mutex) {
  if (mutex != nullptr) pthread_mutex_lock(&mutex->mutex);
}

void os_mutex_unlock(OsMutex* mutex) {
  if (mutex != nullptr) pthread_mutex_unlock(&mutex->mutex);
}

// ---- waits ---------------------------------------------------------------------

OsCondition* os_condition_create() {
  OsCondition* condition = new (std::nothrow) OsCondition;
  if (condition == nullptr) return nullptr;
  // Timeouts on the monotonic clock: setting the system time moves no wait.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int failed = pthread_cond_init(&condition->condition, &attributes);
  pthread_condattr_destroy(&attributes);
  if (failed != 0) {
    delete condition;
    return nullptr;
  }
  return condition;
}

void os_condition_destroy(OsCondition* condition) {
  if (condition == nullptr) return;
  pthread_cond_destroy(&condition->condition);
  delete condition;
}

OsResult os_condition_wait(OsCondition* condition, OsMutex* mutex, int32_t timeout_ms) {
  if (condition == nullptr || mutex == nullptr) return OS_FAILED;
  if (timeout_ms < 0) {
    pthread_cond_wait(&condition->condition, &mutex->mutex);
    return OS_OK;
  }
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  const int result = pthread_cond_timedwait(&condition->condition, &mutex->mutex, &until);
  return result == ETIMEDOUT ? OS_FAILED : OS_OK;
}

void os_condition_wake_all(OsCondition* condition) {
  if (condition != nullptr) pthread_cond_broadcast(&condition->condition);
}

// ---- debugger channel -------------------------------------------------------------

namespace {

void write_all(int descriptor, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(descriptor, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

void os_backend_debug_output(const char* text) {
  // Read on every call, so a host or test can switch the channel on later.
  const char* channel = getenv("LINKPROBE_DEBUG_CHANNEL");
  if (channel == nullptr || channel[0] == '\0') return;
  size_t length = strlen(text);
  if (strcmp(channel, "stderr") == 0) {
    write_all(STDERR_FILENO, text, length);
    return;
  }
  int descriptor = open(channel, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  write_all(descriptor, text, length);
  close(descriptor);
}

// ---- modules ------------------------------------------------------------------------

namespace {

// The system's file name for a module name, taken as LoadLibraryA takes
// names: a name without an extension means "X.dll", and "X.dll" (any case)
// is "libX.so" in the same directory; a trailing '.' stands for no extension
// and is dropped ("X." is the file X); any other extension is kept. '\'
// becomes '/'. An empty name, or one that ends in a separator, names no file.
int module_file_name(const char* name, char* out, size_t size) {
  char path[OS_POSIX_PATH_MAX];
  if (!os_posix_native_path(name, path, sizeof path)) return 0;
  size_t length = strlen(path);
  const char* slash = strrchr(path, '/');
  const size_t directory = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (length == directory) return 0;
  const char* dot = strrchr(path + directory, '.');
  size_t stem = 0;
  if (dot == nullptr) {
    stem = length - directory;
  } else if (length - directory > 4 && strcasecmp(path + length - 4, ".dll") == 0) {
    stem = length - 4 - directory;
  } else {
    if (dot == path + length - 1) path[--length] = '\0';
    if (length >= size) return 0;
    memcpy(out, path, length + 1);
    return 1;
  }
  // directory + "lib" + stem + ".so" + NUL
  if (directory + 3 + stem + 3 + 1 > size) return 0;
  memcpy(out, path, directory);
  memcpy(out + directory, "lib", 3);
  memcpy(out + directory + 3, path + directory, stem);
  memcpy(out + directory + 3 + stem, ".so", 4);
  return 1;
}

// A bare module name is looked for beside the executable first, as Windows
// does, then along the system's search path.
void* load_module_file(const char* file, int flags) {
  if (strchr(file, '/') == nullptr) {
    char directory[OS_POSIX_PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", directory, sizeof directory - 1);
    if (length > 0) {
      directory[length] = '\0';
      char* slash = strrchr(directory, '/');
      size_t name_length = strlen(file);
      if (slash != nullptr &&
          static_cast<size_t>(slash - directory) + 1 + name_length < sizeof directory) {
        memcpy(slash + 1, file, name_length + 1);
        void* handle = dlopen(directory, flags);
        if (handle != nullptr) return handle;
      }
    }
  }
  return dlopen(file, flags);
}

}  // namespace

void* os_module_of(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  // dladdr names the file; the handle of an object that is already loaded
  // comes from dlopen(RTLD_NOLOAD), whose extra reference is dropped at once.
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen(nullptr, RTLD_LAZY);  // the executable itself
  if (handle != nullptr) dlclose(handle);
  return handle;
}

void* os_module_find_loaded(const char* name) {
  char file[OS_POSIX_PATH_MAX];
  if (!module_file_name(name, file, sizeof file)) return nullptr;
  void* handle = load_module_file(file, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle;
}

void* os_module_load(const char* path) {
  // An earlier failure must not be taken for this load's.
  (void)dlerror();
  char file[OS_POSIX_PATH_MAX];
  if (!module_file_name(path, file, sizeof file)) return nullptr;
  return load_module_file(file, RTLD_NOW | RTLD_LOCAL);
}

namespace {

// The names of the loaded objects, one after another, each with its NUL.
struct LoadedNames {
  char* text;
  size_t used;
  size_t capacity;
  bool failed;
};

int add_loaded_name(struct dl_phdr_info* info, size_t, void* data) {
  LoadedNames* names = static_cast<LoadedNames*>(data);
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const size_t length = strlen(name) + 1;
  if (names->used + length > names->capacity) {
    size_t capacity = names->capacity * 2 + length + 1024;
    char* grown = static_cast<char*>(realloc(names->text, capacity));
    if (grown == nullptr) {
      names->failed = true;
      return 1;  // stop: the list cannot be complete
    }
    names->text = grown;
    names->capacity = capacity;
  }
  memcpy(names->text + names->used, name, length);
  names->used += length;
  return 0;
}

// Whether a handle is one the loader gave out for an object it has loaded,
// as Windows checks a module handle against its list of loaded modules. The
// handle's memory is never read: the loader lists its objects
// (dl_iterate_phdr), and dlopen(RTLD_NOLOAD) of each listed name gives that
// object's handle without loading anything. The names are gathered first,
// because calling dlopen inside the listing could deadlock against a load on
// another thread. OS_FAILED when the names could not all be held.
OsResult is_loaded_module(void* handle, bool* loaded_module) {
  *loaded_module = false;
  LoadedNames names = {nullptr, 0, 0, false};
  dl_iterate_phdr(add_loaded_name, &names);
  if (names.failed) {
    free(names.text);
    return OS_FAILED;
  }
  bool found = false;
  for (size_t at = 0; !found && at < names.used;) {
    const char* name = names.text + at;
    at += strlen(name) + 1;
    // The program itself is listed with an empty name.
    void* loaded =
        name[0] == '\0' ? dlopen(nullptr, RTLD_LAZY) : dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (loaded == nullptr) continue;
    found = loaded == handle;
    dlclose(loaded);
  }
  free(names.text);
  *loaded_module = found;
  return OS_OK;
}

}  // namespace

OsResult os_module_find_symbol(void* module, const char* name, void** symbol) {
  if (symbol == nullptr) return OS_FAILED;
  *symbol = nullptr;
  if (module == nullptr || name == nullptr) return OS_OK;
  // dlsym on anything but a live handle reads wild memory (and a few special
  // values search other objects): such a handle finds nothing.
  bool loaded_module = false;
  if (is_loaded_module(module, &loaded_module) != OS_OK) return OS_FAILED;
  if (loaded_module) *symbol = dlsym(module, name);
  return OS_OK;
}

void* os_module_symbol(void* module, const char* name) {
  void* symbol = nullptr;
  (void)os_module_find_symbol(module, name, &symbol);
  return symbol;
}

void os_path_from_host(char* path) { os_common_to_internal(path); }

OsResult os_executable_path(char* destination, int size) {
  if (!os_common_destination_ok(destination, size)) return OS_FAILED;
  destination[0] = '\0';
  char path[OS_POSIX_PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return OS_FAILED;
  path[length] = '\0';
  int stored = length < size ? static_cast<int>(length) : size - 1;
  memcpy(destination, path, static_cast<size_t>(stored));
  destination[stored] = '\0';
  os_common_to_internal(destination);
  return OS_OK;
}

// ---- files ---------------------------------------------------------------------------

bool os_file_exists(const char* path) {
  char native[OS_POSIX_PATH_MAX];
  if (!os_posix_native_path(path, native, sizeof native)) return false;
  return access(native, F_OK) == 0;
}

bool os_same_file(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  char native_a[OS_POSIX_PATH_MAX];
  char native_b[OS_POSIX_PATH_MAX];
  struct stat status_a;
  struct stat status_b;
  if (os_posix_native_path(a, native_a, sizeof native_a) &&
      os_posix_native_path(b, native_b, sizeof native_b) && stat(native_a, &status_a) == 0 &&
      stat(native_b, &status_b) == 0) {
    return status_a.st_dev == status_b.st_dev && status_a.st_ino == status_b.st_ino;
  }
  return strcmp(a, b) == 0;
}

OsResult os_file_seek_end(intptr_t file, int* error) {
  int code = 0;
  if (file < 0) {
    code = EBADF;
  } else if (lseek(static_cast<int>(file), 0, SEEK_END) < 0) {
    code = errno != 0 ? errno : EIO;
  }
  if (error != nullptr) *error = code;
  return code == 0 ? OS_OK : OS_FAILED;
}

OsResult os_file_write(intptr_t file, const void* data, int length, int* written) {
  os_common_set_count(written, 0);
  if (file < 0 || !os_common_bytes_ok(data, length)) return OS_FAILED;
  const char* bytes = static_cast<const char*>(data);
  int done = 0;
  while (done < length) {
    ssize_t step = write(static_cast<int>(file), bytes + done, static_cast<size_t>(length - done));
    if (step < 0 && errno == EINTR) continue;
    if (step < 0 && done == 0) return OS_FAILED;
    if (step <= 0) break;
    done += static_cast<int>(step);
  }
  os_common_set_count(written, done);
  return OS_OK;
}

// ---- process, threads, time ------------------------------------------------------------

int32_t os_process_id() { return static_cast<int32_t>(getpid()); }

int32_t os_thread_id() { return static_cast<int32_t>(syscall(SYS_gettid)); }

namespace {

uint64_t read_clock_100ns(clockid_t clock) {
  struct timespec now;
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

}  // namespace

uint32_t os_tick_ms() { return static_cast<uint32_t>(read_clock_100ns(CLOCK_MONOTONIC) / 10000u); }

// 100 ns intervals from 1601-01-01 to 1970-01-01.
static const uint64_t kEpochDifference100ns = 116444736000000000ull;

uint64_t os_backend_system_time_100ns() {
  return read_clock_100ns(CLOCK_REALTIME) + kEpochDifference100ns;
}

uint64_t os_backend_monotonic_us() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

int64_t os_time_now() { return static_cast<int64_t>(time(nullptr)); }

void os_local_time(int64_t seconds, int* hour, int* minute, int* second) {
  struct tm parts;
  time_t value = static_cast<time_t>(seconds);
  int h = 0, m = 0, s = 0;
  if (localtime_r(&value, &parts) != nullptr) {
    h = parts.tm_hour;
    m = parts.tm_min;
    s = parts.tm_sec;
  }
  if (hour != nullptr) *hour = h;
  if (minute != nullptr) *minute = m;
  if (second != nullptr) *second = s;
}

void os_trap() { raise(SIGTRAP); }
