// INI reads on POSIX: the file is read whole into memory and its text read
// with the semantics of the Windows profile calls (ini_text.cpp), so a
// settings file reads the same on both builds.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/ini_text.h"
#include "os/os.h"
#include "os/os_backend.h"
#include "os/os_posix_path.h"

namespace {

enum class FileRead {
  kText,      // the bytes are the file's
  kAbsent,    // no file, in a folder that exists: read as an empty file
  kUnopened,  // a missing folder, or a file that cannot be read
  kNoMemory,  // a file that is there, whose bytes could not be held
};

// Whether a read on this thread since the last os_ini_read_fault took a file
// that is there for a missing one for want of memory. Per thread, as the
// reads it stands for: another thread's reads say nothing of this one's.
thread_local bool t_out_of_memory = false;

// 1 when the folder part of the native path names a directory.
bool folder_exists(const char* native) {
  const char* slash = strrchr(native, '/');
  if (slash == nullptr) return true;  // the current directory
  char folder[OS_POSIX_PATH_MAX];
  size_t length = slash == native ? 1 : static_cast<size_t>(slash - native);
  memcpy(folder, native, length);
  folder[length] = '\0';
  struct stat status;
  return stat(folder, &status) == 0 && S_ISDIR(status.st_mode);
}

// The whole file in a malloc'd buffer (*bytes, *length) when kText. Only a
// regular file is read, as the Windows build reads one, and of at most
// INI_FILE_MAX_BYTES, since the whole file is held in memory here: the open
// does not wait (a named pipe without a writer would hold it for ever), and
// anything else, a device such as /dev/zero or a directory, reads as a file
// that cannot be opened.
FileRead read_file(const char* path, unsigned char** bytes, size_t* length) {
  *bytes = nullptr;
  *length = 0;
  char native[OS_POSIX_PATH_MAX];
  if (!os_posix_native_path(path, native, sizeof native)) return FileRead::kUnopened;
  int descriptor;
  do {
    descriptor = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return errno == ENOENT && folder_exists(native) ? FileRead::kAbsent : FileRead::kUnopened;
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      status.st_size > INI_FILE_MAX_BYTES) {
    close(descriptor);
    return FileRead::kUnopened;
  }
  // One byte more than the cap is room enough to see a file that grew past
  // it since the fstat.
  const size_t room = static_cast<size_t>(INI_FILE_MAX_BYTES) + 1;
  size_t capacity = static_cast<size_t>(status.st_size) + 1;
  size_t used = 0;
  unsigned char* data = static_cast<unsigned char*>(malloc(capacity));
  bool no_memory = data == nullptr;
  bool failed = no_memory;
  while (!failed) {
    if (used == capacity) {
      if (capacity == room) {
        failed = true;  // past the cap
        break;
      }
      size_t larger_capacity = capacity * 2 < room ? capacity * 2 : room;
      unsigned char* larger = static_cast<unsigned char*>(realloc(data, larger_capacity));
      if (larger == nullptr) {
        failed = no_memory = true;
        break;
      }
      data = larger;
      capacity = larger_capacity;
    }
    ssize_t got = read(descriptor, data + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(descriptor);
  if (failed) {
    free(data);
    return no_memory ? FileRead::kNoMemory : FileRead::kUnopened;
  }
  *bytes = data;
  *length = used;
  return FileRead::kText;
}

// The file's text for the reads; null for a file that cannot be opened, or
// whose text could not be held (noted for os_ini_read_fault).
IniText* load_text(const char* file) {
  unsigned char* bytes = nullptr;
  size_t length = 0;
  FileRead read = read_file(file, &bytes, &length);
  IniText* text = nullptr;
  if (read == FileRead::kText || read == FileRead::kAbsent) {
    // The bytes are at most INI_FILE_MAX_BYTES: the parse fails only for
    // want of memory, which matters only for a file that is there.
    text = ini_text_parse(bytes, length);
    if (text == nullptr && read == FileRead::kText) t_out_of_memory = true;
  } else if (read == FileRead::kNoMemory) {
    t_out_of_memory = true;
  }
  free(bytes);
  return text;
}

}  // namespace

bool os_ini_file_refused(const char* path, char* reason, int size) {
  char native[OS_POSIX_PATH_MAX];
  struct stat status;
  // stat does not open the file, so it waits on no pipe or device.
  if (path == nullptr || !os_posix_native_path(path, native, sizeof native) ||
      stat(native, &status) != 0) {
    return false;
  }
  const char* why = nullptr;
  if (S_ISDIR(status.st_mode)) {
    why = "it is a folder";
  } else if (S_ISFIFO(status.st_mode)) {
    why = "it is a named pipe";
  } else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    why = "it is a device";
  } else if (!S_ISREG(status.st_mode)) {
    why = "it is not a regular file";
  } else if (status.st_size > INI_FILE_MAX_BYTES) {
    why = "it is larger than 1 MiB";
  }
  if (why == nullptr) return false;
  (void)os_backend_copy_text(why, reason, size);
  return true;
}

bool os_ini_read_fault(char* reason, int size) {
  const bool out_of_memory = t_out_of_memory;
  t_out_of_memory = false;
  (void)os_backend_copy_text(out_of_memory ? "out of memory" : "", reason, size);
  return out_of_memory;
}

int os_ini_read_string(const char* file, const char* section, const char* key,
                       const char* default_value, char* destination, int size) {
  bool wanted =
      os_common_ini_names_ok(file, section, key) && os_common_destination_ok(destination, size);
  IniText* text = wanted ? load_text(file) : nullptr;
  int stored = ini_text_read_string(text, section, key, default_value, destination, size);
  ini_text_free(text);
  return stored;
}

int32_t os_ini_read_int(const char* file, const char* section, const char* key,
                        int32_t default_value) {
  bool wanted = os_common_ini_names_ok(file, section, key);
  IniText* text = wanted ? load_text(file) : nullptr;
  int32_t value = ini_text_read_int(text, section, key, default_value);
  ini_text_free(text);
  return value;
}
