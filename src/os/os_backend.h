// What the platform-independent part of the OS layer (os_common.cpp) needs
// from the backend compiled beside it. Only the OS layer includes this.
#ifndef LINKPROBE_OS_BACKEND_H
#define LINKPROBE_OS_BACKEND_H

#include <stdint.h>

// The real clocks, read when no test source is installed.
uint64_t os_backend_system_time_100ns();
uint64_t os_backend_monotonic_us();
// The platform's debugger channel, used when no test sink is installed.
void os_backend_debug_output(const char* text);

// Copies text into a caller buffer of `size` bytes, cut to size - 1
// characters and always terminated (nothing for a null or empty buffer);
// answers the length stored.
int os_backend_copy_text(const char* text, char* destination, int size);

#endif
