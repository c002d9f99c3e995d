// Path form at the POSIX edge: the module writes paths with '\', the system
// wants '/'. Only the POSIX backend includes this.
#ifndef LINKPROBE_OS_POSIX_PATH_H
#define LINKPROBE_OS_POSIX_PATH_H

#include <stddef.h>

enum { OS_POSIX_PATH_MAX = 4096 };

// Copies `path` into `out` with every '\' turned into '/'; 0 when the path is
// null or does not fit (out then empty), else 1.
int os_posix_native_path(const char* path, char* out, size_t size);

#endif
