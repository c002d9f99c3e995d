// The OS calls that only the programs around the module make: hosts that load
// it, the framework stand-in, the tools, the simulator and the tests. The
// module itself never includes this header, and its library does not link
// the code behind it (lp_os_host); what the module uses is all in os.h,
// whose conventions hold here too.
#ifndef LINKPROBE_OS_HOST_H
#define LINKPROBE_OS_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "os/os.h"

// ---- test hooks ----------------------------------------------------------------
// A sink that receives every text of os_debug_output instead of the
// debugger channel (null removes it); the sink may be called from any thread.
typedef void (*OsDebugSink)(const char* text, void* context);
void os_set_debug_sink(OsDebugSink sink, void* context);
// Replace the system time and the monotonic clock (null restores the real
// clock). Process-wide; tests set them before the code under test runs.
typedef uint64_t (*OsClockSource)(void* context);
void os_set_system_time_source(OsClockSource source, void* context);
void os_set_monotonic_source(OsClockSource source, void* context);

// ---- name resolution -------------------------------------------------------------
// Requests ended while the platform was still at work on them and not yet
// reclaimed, after reclaiming those it has finished with: a test sees that
// an abandoned request is freed once its resolver answers.
int os_resolve_abandoned();
// Makes the Windows backend look names up on a thread of its own that holds
// the module, as it does where the platform has no asynchronous look-up, so
// tests reach that path too; no effect on other platforms.
void os_set_resolve_by_thread(bool by_thread);

// ---- modules -------------------------------------------------------------------
// Why the last os_module_load on this thread answered null, in the loader's
// words (dlerror; the system's message for GetLastError on Windows), at most
// size - 1 characters; answers the length. The loader keeps only its latest
// error, per thread: ask right after the failed load, before any other
// module call on the same thread.
int os_module_load_error(char* destination, int size);
// Drops the reference os_module_load took; null is ignored.
void os_module_unload(void* module);
// Keeps the module that holds `address` loaded until the process ends,
// whatever its loaders do: for a module that leaves one of its threads to end
// on its own. Windows pins the DLL; POSIX marks the library not to be deleted
// (RTLD_NODELETE).
void os_module_keep_loaded(const void* address);

// ---- threads -------------------------------------------------------------------
// A thread of the caller's (CreateThread on Windows, pthread_create on POSIX):
// nothing of the C++ library's threads, whose run-time a DLL would carry.
struct OsThread;
typedef void (*OsThreadEntry)(void* argument);
// Starts `entry(argument)` on a new thread; null when none could be made.
[[nodiscard]] OsThread* os_thread_start(OsThreadEntry entry, void* argument);
// Waits until the thread has ended and frees the handle; null is ignored.
void os_thread_join(OsThread* thread);
// Lets the thread end on its own and frees the handle; null is ignored.
void os_thread_detach(OsThread* thread);

// Lets the calling thread sleep (Sleep / nanosleep); the module itself never
// sleeps, it waits on something.
void os_sleep_ms(int milliseconds);

// ---- paths and files -----------------------------------------------------------
// Turns '/' into '\' in place (POSIX paths from outside into the internal form).
void os_path_to_internal(char* path);
// Opens a log file for appending, creating it when missing; OS_NO_FILE when
// it cannot be opened.
intptr_t os_file_open_append(const char* path);
void os_file_close(intptr_t file);  // OS_NO_FILE is ignored

// ---- sockets -------------------------------------------------------------------
OsResult os_socket_bind(int32_t socket, uint32_t address, uint16_t port);
// The locally bound address and port of a socket.
OsResult os_socket_local_address(int32_t socket, uint32_t* address, uint16_t* port);
// One datagram to / from a given peer, as os_socket_send / os_socket_recv.
OsResult os_socket_sendto(int32_t socket, const void* data, int length, uint32_t address,
                          uint16_t port, int* transferred);
OsResult os_socket_recvfrom(int32_t socket, void* buffer, int size, uint32_t* address,
                            uint16_t* port, int* transferred);

#endif
