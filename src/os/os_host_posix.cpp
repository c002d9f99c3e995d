// The POSIX side of the host door: why a module did not load, unloading
// modules, opening and closing log files, a sleep.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "os/os_backend.h"
#include "os/os_host.h"
#include "os/os_posix_path.h"

int os_module_load_error(char* destination, int size) {
  // dlerror is per thread and answers the latest failure once. A load that
  // failed without it never reached the loader: the path was unusable.
  const char* reason = dlerror();
  if (reason == nullptr) reason = "no path, or one too long";
  return os_backend_copy_text(reason, destination, size);
}

void os_module_unload(void* module) {
  if (module != nullptr) dlclose(module);
}

void os_module_keep_loaded(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
  // A reference taken with RTLD_NODELETE makes the loaded library one that
  // dlclose never unmaps; the reference itself is given back at once.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (self != nullptr) dlclose(self);
}

struct OsThread {
  pthread_t handle;
};

namespace {

// What the new thread runs; the thread frees it, so a handle let go at once
// takes nothing from it.
struct ThreadStart {
  OsThreadEntry entry;
  void* argument;
};

void* ThreadMain(void* parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  free(parameter);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

OsThread* os_thread_start(OsThreadEntry entry, void* argument) {
  auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
  auto* thread = static_cast<OsThread*>(malloc(sizeof(OsThread)));
  if (start == nullptr || thread == nullptr) {
    free(start);
    free(thread);
    return nullptr;
  }
  start->entry = entry;
  start->argument = argument;
  if (pthread_create(&thread->handle, nullptr, ThreadMain, start) != 0) {
    free(start);
    free(thread);
    return nullptr;
  }
  return thread;
}

void os_thread_join(OsThread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->handle, nullptr);
  free(thread);
}

void os_thread_detach(OsThread* thread) {
  if (thread == nullptr) return;
  pthread_detach(thread->handle);
  free(thread);
}

intptr_t os_file_open_append(const char* path) {
  char native[OS_POSIX_PATH_MAX];
  if (!os_posix_native_path(path, native, sizeof native)) return OS_NO_FILE;
  int descriptor;
  do {
    descriptor = open(native, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? OS_NO_FILE : descriptor;
}

void os_file_close(intptr_t file) {
  if (file >= 0) close(static_cast<int>(file));
}

void os_sleep_ms(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
