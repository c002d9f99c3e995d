// Sends and receives that never wait, the readiness wait the engine does its
// own waiting with and the wake that ends it, and the clocks it stamps its
// query cycles with.
#ifndef LINKPROBE_NET_TIMED_IO_H
#define LINKPROBE_NET_TIMED_IO_H

#include <stdint.h>

#include "os/os.h"

// A point in time: whole seconds and microseconds within the second (0 to
// 999999), each a signed 32-bit value.
struct TimeRecord {
  int32_t seconds;
  int32_t microseconds;
};

// One send of the whole length: bytes sent (> 0), 0 when the socket cannot
// take the data now, -1 on error (also when the platform sent 0 bytes or
// reports an earlier ICMP error).
[[nodiscard]] int32_t SendNow(int32_t socket, const void* data, int32_t length);
// One receive: bytes received (> 0), 0 when nothing is waiting, -1 on error,
// for an empty datagram and for one longer than the buffer (dropped).
[[nodiscard]] int32_t ReceiveNow(int32_t socket, void* buffer, int32_t size);
// What went wrong with a receive that answered -1, for a caller that says so.
enum ReceiveTrouble : int32_t {
  RECEIVE_FINE = 0,
  RECEIVE_REFUSED = 1,   // the peer refused (an earlier ICMP port unreachable)
  RECEIVE_EMPTY = 2,     // an empty datagram
  RECEIVE_TOO_LONG = 3,  // a datagram longer than the buffer (dropped)
  RECEIVE_FAILED = 4,    // any other error
};
// The same, and *trouble says why a receive answered -1 (RECEIVE_FINE
// otherwise).
[[nodiscard]] int32_t ReceiveNowNoting(int32_t socket, void* buffer, int32_t size,
                                       ReceiveTrouble* trouble);

// The system time: seconds since 1970-01-01 00:00:00 UTC and microseconds.
// Answers 0.
int ReadClock(TimeRecord* time);
// The monotonic clock in the same form (seconds and microseconds since an
// arbitrary start): for measuring intervals, which setting the system clock
// must not stretch or shrink. Answers 0.
int ReadMonotonicClock(TimeRecord* time);
// The monotonic clock in microseconds, for fine stamps.
uint64_t MonotonicMicroseconds();

// The set the readiness wait looks at: emptied, a socket added (1 when added;
// not twice, and not past 64 sockets), a socket's readiness after the wait.
inline void SocketSetClear(OsSocketSet* set) { os_socket_set_clear(set); }
inline int SocketSetAdd(OsSocketSet* set, int32_t socket) {
  return os_socket_set_add(set, socket) == OS_OK ? 1 : 0;
}
inline int SocketSetIsReady(const OsSocketSet* set, int32_t socket) {
  return os_socket_set_is_ready(set, socket) ? 1 : 0;
}

// A wake another thread raises to end a readiness wait at once (its socket
// goes into the set): opened (1, or 0 when none could be made), raised from
// any thread, closed.
inline int WakeOpen(OsWake* wake) { return os_wake_open(wake) == OS_OK ? 1 : 0; }
inline void WakeRaise(const OsWake* wake) { os_wake_raise(wake); }
inline void WakeClose(OsWake* wake) { os_wake_close(wake); }

// Waits up to seconds + microseconds for a socket of the set to become
// readable; answers the number of ready sockets, 0 on timeout, -1 on error.
int WaitReadable(OsSocketSet* set, int32_t descriptor_count, int32_t seconds, int32_t microseconds);

#endif  // LINKPROBE_NET_TIMED_IO_H
