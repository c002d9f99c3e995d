// What the parts of the OS layer need from one another: the backend compiled
// beside os_common.cpp, and the host door (lp_os_host) beside the module's.
// Only the OS layer includes this.
#ifndef LINKPROBE_OS_BACKEND_H
#define LINKPROBE_OS_BACKEND_H

#include <stdint.h>

#include "os/os_host.h"

// The real clocks, read when no test source is installed.
uint64_t os_backend_system_time_100ns();
uint64_t os_backend_monotonic_us();
// The platform's debugger channel, used when no test sink is installed.
void os_backend_debug_output(const char* text);

// Copies text into a caller buffer of `size` bytes, cut to size - 1
// characters and always terminated (nothing for a null or empty buffer);
// answers the length stored.
int os_backend_copy_text(const char* text, char* destination, int size);

// The test hooks live in os_common.cpp beside the clocks and the channel that
// read them; the host door installs them through these.
void os_common_set_system_time_source(OsClockSource source, void* context);
void os_common_set_monotonic_source(OsClockSource source, void* context);
void os_common_set_debug_sink(OsDebugSink sink, void* context);
// Turns '/' into '\' in place; null is ignored.
void os_common_to_internal(char* path);

#endif
