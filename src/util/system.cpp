/*
 * Forwards each call to the OS layer with its arguments and result unchanged, and keeps no state
 * of its own.
 */
#include "util/system.h"

#include "os/os.h"

int32_t CurrentThreadId() { return os_thread_id(); }

// Take elapsed time by unsigned subtraction, which survives one wrap: 0x00000010 - 0xFFFFFFF0
// gives 0x20 ms.
uint32_t TickMs() { return os_tick_ms(); }

uint64_t MonotonicUs() { return os_monotonic_us(); }

int AddressText(uint32_t address, char* destination, int size) {
  return os_inet_ntoa(address, destination, size);
}

bool FileExists(const char* path) { return os_file_exists(path); }

bool SettingsFileRefused(const char* path, char* reason, int size) {
  return os_ini_file_refused(path, reason, size);
}

// Ask on the thread that did the reads; a fault left unasked by earlier reads is answered here
// too.
bool SettingsReadFault(char* reason, int size) { return os_ini_read_fault(reason, size); }

int32_t ReadProfileInt(const char* file, const char* section, const char* key,
                       int32_t default_value) {
  return os_ini_read_int(file, section, key, default_value);
}

int ReadProfileString(const char* file, const char* section, const char* key,
                      const char* default_value, char* destination, int size) {
  return os_ini_read_string(file, section, key, default_value, destination, size);
}
