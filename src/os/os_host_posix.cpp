// The POSIX side of the host door: why a module did not load, unloading
// modules, opening and closing log files.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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

void os_module_keep_loaded(const void*) {}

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
