// The few system services a component takes from the util layer, so that it
// needs nothing from the OS layer itself: the thread id, the clocks, address
// text and the settings files.
#ifndef LINKPROBE_UTIL_SYSTEM_H
#define LINKPROBE_UTIL_SYSTEM_H

#include <stdint.h>

// The calling thread's id (GetCurrentThreadId / gettid).
int32_t CurrentThreadId();
// Milliseconds since the system started (GetTickCount); wraps at 32 bits.
uint32_t TickMs();
// Monotonic microseconds since an arbitrary start; never goes back (tests may
// replace the clock).
uint64_t MonotonicUs();
// The dotted text of an IPv4 address in network byte order, at most size - 1
// characters; answers the length.
int AddressText(uint32_t address, char* destination, int size);

// Settings files, paths in the internal form. FileExists: true when a file
// or folder is there. The reads follow the Windows profile calls
// (GetPrivateProfileIntA / GetPrivateProfileStringA): a missing file or key
// reads as the default, a text is cut to size - 1; the string read answers
// the number of characters stored.
bool FileExists(const char* path);
int32_t ReadProfileInt(const char* file, const char* section, const char* key,
                       int32_t default_value);
int ReadProfileString(const char* file, const char* section, const char* key,
                      const char* default_value, char* destination, int size);
// Whether the reads take the file at `path` for a missing one although
// something is there (a folder, a pipe, a device, a file too large for the
// reader): true with the reason, cut to size - 1.
bool SettingsFileRefused(const char* path, char* reason, int size);
// Whether a read on this thread since the last call took a file that is
// there for a missing one for a reason the check above cannot see before the
// reads ("out of memory"): true with the reason, cut to size - 1. Each call
// forgets what it answers.
bool SettingsReadFault(char* reason, int size);

#endif
