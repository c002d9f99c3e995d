#include "net/timed_io.h"

namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifference100ns = 116444736000000000ull;

int32_t Transferred(OsResult result, int transferred) {
  // An OK that moved no bytes becomes -1, because 0 is reserved for "not now": an empty datagram
  // would otherwise look like an idle socket.
  if (result == OS_OK) return transferred > 0 ? transferred : -1;
  if (result == OS_WOULD_BLOCK) return 0;
  // Too long, refused (an earlier ICMP port unreachable or connection reset)
  // and every other failure are errors: the caller drops the datagram or
  // counts the send as failed.
  return -1;
}

}  // namespace

int32_t SendNow(int32_t socket, const void* data, int32_t length) {
  int transferred = 0;
  OsResult result = os_socket_send(socket, data, length, &transferred);
  return Transferred(result, transferred);
}

int32_t ReceiveNow(int32_t socket, void* buffer, int32_t size) {
  ReceiveTrouble trouble = RECEIVE_FINE;
  return ReceiveNowNoting(socket, buffer, size, &trouble);
}

int32_t ReceiveNowNoting(int32_t socket, void* buffer, int32_t size, ReceiveTrouble* trouble) {
  int transferred = 0;
  OsResult result = os_socket_recv(socket, buffer, size, &transferred);
  const int32_t received = Transferred(result, transferred);
  if (received >= 0) {
    *trouble = RECEIVE_FINE;
  } else if (result == OS_REFUSED) {
    *trouble = RECEIVE_REFUSED;
  } else if (result == OS_TOO_LONG) {
    *trouble = RECEIVE_TOO_LONG;
  } else if (result == OS_OK) {
    *trouble = RECEIVE_EMPTY;
  } else {
    *trouble = RECEIVE_FAILED;
  }
  return received;
}

int ReadClock(TimeRecord* time) {
  if (time == nullptr) return 0;
  uint64_t count = os_system_time_100ns();
  // The epoch difference is a whole number of seconds (11644473600), so the microseconds come out
  // right from the raw count, without subtracting it first.
  time->microseconds = static_cast<int32_t>((count / 10u) % 1000000u);
  time->seconds = static_cast<int32_t>(
      static_cast<uint32_t>((count - kEpochDifference100ns) / 10000000u & 0xFFFFFFFFu));
  return 0;
}

int ReadMonotonicClock(TimeRecord* time) {
  if (time == nullptr) return 0;
  uint64_t microseconds = os_monotonic_us();
  time->microseconds = static_cast<int32_t>(microseconds % 1000000u);
  time->seconds =
      static_cast<int32_t>(static_cast<uint32_t>(microseconds / 1000000u & 0xFFFFFFFFu));
  return 0;
}

uint64_t MonotonicMicroseconds() { return os_monotonic_us(); }

int WaitReadable(OsSocketSet* set, int32_t descriptor_count, int32_t seconds,
                 int32_t microseconds) {
  int ready = 0;
  if (os_socket_wait_readable(set, descriptor_count, seconds, microseconds, &ready) != OS_OK) {
    return -1;
  }
  return ready;
}
