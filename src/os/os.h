// The OS layer: every call the module makes into the operating system. Two
// backends implement it, os_win32*.cpp (Win32 and Winsock 2) and
// os_posix*.cpp; CMake compiles exactly one. Nothing else in the module
// includes a system header. This header is the module's door; os_host.h
// beside it holds the calls only the programs around the module make.
//
// Results, one convention for every call here and in os_host.h:
// - A call that can fail answers an OsResult: OS_OK when it did what it was
//   asked, otherwise why not. Platform error codes go no further, except one
//   a caller reports (in a log line, to a look-up's sink), which comes
//   through an out-parameter.
// - What a call hands out besides (a count, an address, a length) goes
//   through out-parameters; a count is 0 when the call fails.
// - A question (does the file exist? is the socket writable?) answers bool.
// - A call that makes or finds an object answers it, or its empty value
//   when there is none: null for locks, mutexes and modules, OS_NO_SOCKET
//   for sockets, OS_NO_FILE for files.
// - A call that cannot fail answers its value (a time, an id, the length of
//   a text it stored) or nothing.
//
// Texts are NUL-terminated single-byte strings in caller buffers passed with
// their size in bytes. Paths use the Windows form (`\`) on both platforms;
// the POSIX backend maps them where they reach the OS, and maps the paths it
// hands out (the executable's path) to the internal form. Nothing here
// throws.
#ifndef LINKPROBE_OS_H
#define LINKPROBE_OS_H

#include <stddef.h>
#include <stdint.h>

// What a call that can fail answers: OS_OK, or why it did not do what it was
// asked. The socket outcomes are the ones the transport acts on; every other
// failure is OS_FAILED.
enum OsResult {
  OS_OK = 0,
  OS_WOULD_BLOCK = 1,
  OS_IN_PROGRESS = 2,
  OS_ALREADY_CONNECTED = 3,
  OS_TOO_LONG = 4,  // datagram longer than the receive buffer (dropped)
  OS_REFUSED = 5,   // an earlier ICMP port unreachable / connection reset
  OS_FAILED = 6,
};

// ---- locks -----------------------------------------------------------------
// A re-entrant lock: a CRITICAL_SECTION on Windows, a recursive pthread mutex
// on POSIX. The framework's log lock handed over in varno::LogSettings has the
// same type, so os_lock_enter works on it too.
struct OsLock;
[[nodiscard]] OsLock* os_lock_create();  // null when out of memory
void os_lock_destroy(OsLock* lock);      // null is ignored
void os_lock_enter(OsLock* lock);
void os_lock_leave(OsLock* lock);

// A plain (non-re-entrant) mutex.
struct OsMutex;
[[nodiscard]] OsMutex* os_mutex_create();
void os_mutex_destroy(OsMutex* mutex);
void os_mutex_lock(OsMutex* mutex);
void os_mutex_unlock(OsMutex* mutex);

// ---- waits -----------------------------------------------------------------------
// The one way a thread of the module waits for another: a condition variable
// used with an OsMutex (a CONDITION_VARIABLE with the SRW lock on Windows, a
// pthread condition on the monotonic clock on POSIX). The waiter holds the
// mutex, tests its state, and waits while the state is not what it needs;
// whoever changes the state does so under the mutex and wakes the waiters.
struct OsCondition;
[[nodiscard]] OsCondition* os_condition_create();   // null when out of memory
void os_condition_destroy(OsCondition* condition);  // null is ignored
// Lets `mutex` (held by the caller) go while it waits, and holds it again on
// return. Wakes on os_condition_wake_all, after `timeout_ms` (negative: no
// limit), or for no reason at all, so the caller tests its state again.
// OS_OK when woken, OS_FAILED when the time ran out (or for a null argument,
// which waits not at all).
OsResult os_condition_wait(OsCondition* condition, OsMutex* mutex, int32_t timeout_ms);
// Wakes every thread waiting on the condition; null is ignored.
void os_condition_wake_all(OsCondition* condition);

// ---- the module's own entry ----------------------------------------------------
// OS_EXPORT marks a function the module exports (on Windows the .def file
// names the exports; elsewhere symbols are hidden unless marked).
//
// OS_MODULE_ENTRY(attach, detach) defines the module's load and unload entry,
// once, in the file that holds the module-wide state: attach(void* handle)
// runs when the module is loaded, with the module's handle, and detach() when
// it is unloaded. On Windows that is DllMain, which runs under the loader
// lock: neither may wait for a thread or load a library. On POSIX it is a
// constructor and a destructor of the shared object (or of the program the
// objects are linked into).
#if defined(_WIN32)
#define OS_EXPORT
#define OS_MODULE_ENTRY(attach, detach)                                                    \
  extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) { \
    (void)reserved;                                                                        \
    if (reason == 1) { /* DLL_PROCESS_ATTACH */                                            \
      attach(instance);                                                                    \
    } else if (reason == 0) { /* DLL_PROCESS_DETACH */                                     \
      detach();                                                                            \
    }                                                                                      \
    return 1;                                                                              \
  }
#else
#define OS_EXPORT __attribute__((visibility("default")))
#define OS_MODULE_ENTRY(attach, detach)                               \
  static const char os_module_entry_anchor = 0;                       \
  __attribute__((constructor)) static void os_module_entry_loaded() { \
    attach(os_module_of(&os_module_entry_anchor));                    \
  }                                                                   \
  __attribute__((destructor)) static void os_module_entry_unloading() { detach(); }
#endif

// ---- debugger channel --------------------------------------------------------
// OutputDebugStringA on Windows. On POSIX silent unless LINKPROBE_DEBUG_CHANNEL
// is "stderr" or names a file to append to. A test may install a sink that
// receives every text instead (os_host.h).
void os_debug_output(const char* text);

// ---- modules -----------------------------------------------------------------
// Module handles are opaque pointers; null means none.
// The handle of the module (DLL / shared object) that contains `address`.
void* os_module_of(const void* address);
// The handle of an already loaded module by its Windows file name
// ("Morfab.dll"); never loads. A name without an extension means "X.dll", as
// for LoadLibraryA. On POSIX "X.dll" maps to "libX.so" ("X." is the file X)
// and the look-up is dlopen(RTLD_NOLOAD), whose extra reference is dropped
// at once.
void* os_module_find_loaded(const char* name);
// Loads a module by path (internal form; "X.dll" names map as above on POSIX).
// A bare name is looked for beside the executable first on both platforms.
// The reference stays until os_module_unload (os_host.h): the module never
// unloads what it loaded.
void* os_module_load(const char* path);
// A symbol of a loaded module; null when it has none, and for a handle that
// is no loaded module's (stale or bogus), whose memory is never read.
void* os_module_symbol(void* module, const char* name);
// As os_module_symbol, for a caller that says why there is no symbol: OS_OK
// with the symbol in *symbol, or null there when the module has none or the
// handle is no loaded module's; OS_FAILED (*symbol null) when that could not
// be told because memory ran out while listing the loaded objects, which the
// POSIX backend copies to check the handle against (Windows needs no copy).
OsResult os_module_find_symbol(void* module, const char* name, void** symbol);
// The full path of the process's executable, internal form, cut to size - 1
// characters; OS_FAILED when it is unknown (destination then empty).
OsResult os_executable_path(char* destination, int size);

// ---- paths and files -----------------------------------------------------------
// A path a host handed in (the registry path, the registry's root directory,
// the paths in the framework's INI files) into the internal form, in place:
// on POSIX every '/' becomes '\', so a Linux host can pass ordinary paths; on
// Windows hosts already write the internal form and nothing changes. Null is
// ignored.
void os_path_from_host(char* path);
// Whether a file or directory exists at the path (internal form).
bool os_file_exists(const char* path);
// Whether two paths (internal form) name one file as the file system tells
// names apart: on POSIX the same file (device and inode) when both exist,
// else the same name byte for byte; on Windows the same name without regard
// to ASCII case.
bool os_same_file(const char* a, const char* b);
// INI reads with the Windows profile semantics (GetPrivateProfileStringA /
// GetPrivateProfileIntA; the rules are in os/ini_text.h): case-insensitive
// sections and keys, first match wins, blanks around names and values
// removed, one pair of surrounding quotes removed, ANSI, UTF-8 and UTF-16
// files, a value handed out in the ANSI code page and cut to size - 1. A
// missing file reads as the default; so does a null file, section or key.
// Only a regular file is read, and never with a wait: a directory, a named
// pipe or a device reads as a file that cannot be opened, and so, on POSIX,
// where the reader is ours, does a file larger than INI_FILE_MAX_BYTES
// (os/ini_text.h); Windows reads a regular file of any size, as its profile
// calls do. Answers the number of characters stored.
int os_ini_read_string(const char* file, const char* section, const char* key,
                       const char* default_value, char* destination, int size);
int32_t os_ini_read_int(const char* file, const char* section, const char* key,
                        int32_t default_value);
// Whether the INI reads refuse the file at `path` (internal form) although
// something is there: a folder, a named pipe, a device, or on POSIX a file
// over INI_FILE_MAX_BYTES. True with the reason ("it is a folder", ...) in
// `reason` (cut to size - 1); false when the file is read or is missing.
bool os_ini_file_refused(const char* path, char* reason, int size);
// Whether an INI read on this thread, since the last call, took a file that
// is there for a missing one for a reason os_ini_file_refused cannot see
// beforehand: "out of memory" when the POSIX reader could not hold the
// file's text (the Windows profile calls read the file themselves and give
// no such answer). True with the reason in `reason` (cut to size - 1, empty
// when false); each call forgets what it answers.
bool os_ini_read_fault(char* reason, int size);
// Log files: a handle is a HANDLE on Windows, a descriptor on POSIX;
// OS_NO_FILE for none. The module writes to the framework's log file and
// never opens one.
constexpr intptr_t OS_NO_FILE = -1;
// Moves to the end of the file. On failure *error holds the platform's error
// code (GetLastError / errno), never 0, for the log; 0 on success.
OsResult os_file_seek_end(intptr_t file, int* error);
// Writes the bytes at the current position, the count written in *written
// (fewer than asked when the system stopped part-way; null when the caller
// does not ask); OS_FAILED when nothing could be written.
OsResult os_file_write(intptr_t file, const void* data, int length, int* written);

// ---- process, threads, time ------------------------------------------------------
int32_t os_process_id();
int32_t os_thread_id();  // GetCurrentThreadId / gettid
uint32_t os_tick_ms();   // milliseconds since the system started (GetTickCount)
// System time as 100 ns intervals since 1601-01-01 UTC (GetSystemTimeAsFileTime).
uint64_t os_system_time_100ns();
// Monotonic time in microseconds since an arbitrary start; never goes back.
uint64_t os_monotonic_us();
// Tests may replace both clocks (os_host.h).
// Calendar time in seconds since 1970 (time()) and its local hour, minute and
// second (thread-safe conversion).
int64_t os_time_now();
void os_local_time(int64_t seconds, int* hour, int* minute, int* second);
// A hard trap into the debugger (DebugBreak / SIGTRAP).
void os_trap();

// ---- sockets -------------------------------------------------------------------
// Sockets are signed 32-bit values, OS_NO_SOCKET for none. Addresses and
// ports are in network byte order.
enum { OS_NO_SOCKET = -1 };
enum OsSocketKind { OS_SOCKET_STREAM = 1, OS_SOCKET_DATAGRAM = 2 };
// WSAStartup(2.0) / nothing; OS_OK when started (a stop is owed).
OsResult os_sockets_start();
void os_sockets_stop();
int32_t os_socket_open(OsSocketKind kind);
void os_socket_set_nonblocking(int32_t socket);
// A stream connect still under way on a non-blocking socket answers
// OS_IN_PROGRESS on both platforms (EINPROGRESS, WSAEWOULDBLOCK).
OsResult os_socket_connect(int32_t socket, uint32_t address, uint16_t port);
// Whether the socket is writable and not in error (polled without waiting).
bool os_socket_writable_now(int32_t socket);
// One send / receive; on success *transferred holds the byte count (which may
// be 0 for an empty datagram); otherwise the outcome says why.
OsResult os_socket_send(int32_t socket, const void* data, int length, int* transferred);
OsResult os_socket_recv(int32_t socket, void* buffer, int size, int* transferred);
OsResult os_socket_close(int32_t socket);

// A set of at most 64 sockets waited on for readability (select on Windows,
// poll on POSIX, so descriptors of 1024 and above work).
enum { OS_SOCKET_SET_MAX = 64 };
struct OsSocketSet {
  int count;
  int32_t sockets[OS_SOCKET_SET_MAX];
  unsigned char ready[OS_SOCKET_SET_MAX];
};
void os_socket_set_clear(OsSocketSet* set);
// Adds a socket; OS_OK when added, OS_FAILED when it is already there, the
// set is full or the socket is none.
OsResult os_socket_set_add(OsSocketSet* set, int32_t socket);
// Whether the last wait marked the socket ready (false for one not in the set).
bool os_socket_set_is_ready(const OsSocketSet* set, int32_t socket);
// Waits up to the time given for any socket to become readable (an error or
// hang-up counts as readable). `descriptor_count` is what select would be
// given (highest socket + 1); POSIX ignores it. OS_OK with the number of
// ready sockets in *ready_count (0 on timeout), marking `ready`; OS_FAILED
// when the wait fails.
OsResult os_socket_wait_readable(OsSocketSet* set, int descriptor_count, int32_t seconds,
                                 int32_t microseconds, int* ready_count);

// A wake: what one thread raises so that another's readiness wait ends at
// once. Its `socket` goes into the set the wait looks at (os_socket_set_add)
// and is ready from the raise on; a raised wake stays raised until it is
// closed, so every later wait on it ends at once too. On Windows, whose
// select waits on sockets only, it is a datagram socket on the loopback
// address connected to itself (and starts the socket library for itself);
// on POSIX it is a pipe, `socket` its reading end.
struct OsWake {
  int32_t socket;  // what a set waits on; OS_NO_SOCKET for none
  int32_t raiser;  // what a raise writes to (the same socket on Windows)
};
// OS_OK with the wake made; OS_FAILED, both members OS_NO_SOCKET, when none
// could be.
OsResult os_wake_open(OsWake* wake);
// From any thread, until the close; a wake that is none is ignored.
void os_wake_raise(const OsWake* wake);
// Closes a wake (none is ignored) and leaves both members OS_NO_SOCKET.
void os_wake_close(OsWake* wake);

// Dotted-quad conversion with one rule on both platforms (the inet_addr forms
// a, a.b, a.b.c, a.b.c.d; each part decimal, octal after a leading 0, or
// hexadecimal after 0x): OS_OK and the address in network byte order when
// the text is one, OS_FAILED when it is rejected (empty, an empty part, more
// than four parts, a part out of range, any other character).
// "255.255.255.255" is a valid text and answers OS_OK.
OsResult os_inet_addr(const char* text, uint32_t* address);
// Dotted text of an address in network byte order (inet_ntoa); answers length.
int os_inet_ntoa(uint32_t address, char* destination, int size);
// Name resolution to IPv4 that the caller can give up on. The platform's own
// asynchronous look-up does the waiting (getaddrinfo_a on Linux,
// GetAddrInfoExW on Windows), so a request given up while the resolver
// still waits for the network leaves no thread running the module's code.
// Where Windows has no asynchronous look-up, a thread holding a reference
// to the module looks the name up and leaves with FreeLibraryAndExitThread,
// so the module stays loaded until it is gone.
struct OsResolve;
enum { OS_RESOLVE_NAME_MAX = 255 };  // longest name a request takes
// Starts resolving `name`: OS_OK with the request in *request, which
// os_resolve_end must end; OS_FAILED when none could be started (an empty
// or over-long name, no memory, no resolver), *request then null.
[[nodiscard]] OsResult os_resolve_start(const char* name, OsResolve** request);
// Waits up to `milliseconds` for the answer (0 looks without waiting).
// OS_IN_PROGRESS while there is none; OS_OK with the first addresses in
// network byte order, at most `capacity`, their count in *count; OS_FAILED
// when the name does not resolve, *error then holding the resolver's reason
// as a negative number for the caller's report (the getaddrinfo code, or
// the Winsock error negated; -1 for no usable name), 0 on success. Either
// out-parameter may be null. Once answered, it answers the same again.
OsResult os_resolve_wait(OsResolve* request, int32_t milliseconds, uint32_t* addresses,
                         int capacity, int* count, int* error);
// Ends a request, answered or not; null is ignored. One still under way is
// cancelled where the platform can, else left to it: its memory is
// reclaimed once the platform is done with it, by a later call of these
// functions or when the module unloads.
void os_resolve_end(OsResolve* request);

#endif
