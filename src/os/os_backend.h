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

// The argument rules both backends apply before they reach the system, so
// that a bad call answers the same on every platform.
// Bytes to send or write: a length not below 0, and data for any byte.
bool os_common_bytes_ok(const void* data, int length);
// One send or receive: a socket, and bytes as above.
bool os_common_transfer_ok(int32_t socket, const void* data, int length);
// A socket set a wait may read: present, its count within the set.
bool os_common_socket_set_ok(const OsSocketSet* set);
// A wait's time: negative seconds or microseconds count as 0.
void os_common_clamp_wait(int32_t* seconds, int32_t* microseconds);
// A name resolution: a name that is not empty, and room for `capacity`
// addresses (none needed when it is 0).
bool os_common_resolve_ok(const char* name, const uint32_t* addresses, int capacity);
// An INI read: a file, a section and a key (a null one would make the
// Windows profile calls enumerate names or read win.ini).
bool os_common_ini_names_ok(const char* file, const char* section, const char* key);
// A destination buffer of `size` bytes that can hold at least the NUL.
bool os_common_destination_ok(const char* destination, int size);
// Stores a byte count where the caller asked for one.
void os_common_set_count(int* count, int value);

// The resolver's side of a request (os_posix_net.cpp, os_win32_net.cpp);
// os_common.cpp checks the arguments, keeps the requests given up and
// reclaims them.
// A started request for a name the caller has checked, or null.
OsResolve* os_backend_resolve_start(const char* name);
// As os_resolve_wait, for a request and out-parameters the caller checked
// (counts and error preset to 0 and -1).
OsResult os_backend_resolve_wait(OsResolve* request, int32_t milliseconds, uint32_t* addresses,
                                 int capacity, int* count, int* error);
// Gives a request up: cancels what the platform can and frees what it is
// done with. True when nothing remains for the caller; false when the
// platform still uses the request, which must then be kept until settled.
bool os_backend_resolve_give_up(OsResolve* request);
// Whether the platform is done with a request given up.
bool os_backend_resolve_settled(OsResolve* request);
// Frees a settled request and its answer.
void os_backend_resolve_free(OsResolve* request);
// The link that chains requests given up.
OsResolve** os_backend_resolve_link(OsResolve* request);
// Whether tests asked for the thread look-up (os_set_resolve_by_thread).
bool os_common_resolve_by_thread();
void os_common_set_resolve_by_thread(bool by_thread);
int os_common_resolve_abandoned();

#endif
