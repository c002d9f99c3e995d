// The POSIX backend of the OS layer: sockets, the readiness wait and its
// wake (name look-ups are in os_posix_resolve.cpp). Platform errors become
// OsResult here and go no further.
#include "os/os_posix_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "os/os.h"
#include "os/os_backend.h"

OsResult os_posix_map_error(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return OS_WOULD_BLOCK;
    case EINPROGRESS:
    case EALREADY:
      return OS_IN_PROGRESS;
    case EISCONN:
      return OS_ALREADY_CONNECTED;
    case EMSGSIZE:
      return OS_TOO_LONG;
    case ECONNREFUSED:
    case ECONNRESET:
      return OS_REFUSED;
    default:
      return OS_FAILED;
  }
}

sockaddr_in os_posix_address(uint32_t address, uint16_t port) {
  sockaddr_in result;
  memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  result.sin_port = port;
  return result;
}

// One receive through recvmsg: the MSG_TRUNC flag it hands back tells a
// datagram longer than the buffer (which the system has already cut and
// dropped) from one that fit, without discarding stream data as the
// MSG_TRUNC request flag would.
OsResult os_posix_receive(int32_t socket, void* buffer, int size, sockaddr_in* from,
                          int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, buffer, size)) return OS_FAILED;
  iovec part;
  part.iov_base = buffer;
  part.iov_len = static_cast<size_t>(size);
  msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (from != nullptr) {
    message.msg_name = from;
    message.msg_namelen = sizeof *from;
  }
  ssize_t received;
  do {
    received = recvmsg(socket, &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return os_posix_map_error(errno);
  if ((message.msg_flags & MSG_TRUNC) != 0) return OS_TOO_LONG;
  os_common_set_count(transferred, static_cast<int>(received));
  return OS_OK;
}

OsResult os_posix_send(int32_t socket, const void* data, int length, const sockaddr_in* to,
                       int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, data, length)) return OS_FAILED;
  ssize_t sent;
  do {
    sent = sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(to), to != nullptr ? sizeof *to : 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return os_posix_map_error(errno);
  os_common_set_count(transferred, static_cast<int>(sent));
  return OS_OK;
}

namespace {

int64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

OsResult os_sockets_start() { return OS_OK; }

void os_sockets_stop() {}

int32_t os_socket_open(OsSocketKind kind) {
  int type;
  if (kind == OS_SOCKET_STREAM) {
    type = SOCK_STREAM;
  } else if (kind == OS_SOCKET_DATAGRAM) {
    type = SOCK_DGRAM;
  } else {
    return OS_NO_SOCKET;
  }
  int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  return descriptor < 0 ? OS_NO_SOCKET : descriptor;
}

void os_socket_set_nonblocking(int32_t socket) {
  if (socket < 0) return;
  int flags = fcntl(socket, F_GETFL, 0);
  if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

OsResult os_socket_connect(int32_t socket, uint32_t address, uint16_t port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in peer = os_posix_address(address, port);
  // An interrupted connect goes on in the background (a second call would
  // answer EALREADY), so it is reported as under way rather than retried.
  if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return OS_OK;
  if (errno == EINTR) return OS_IN_PROGRESS;
  return os_posix_map_error(errno);
}

bool os_socket_writable_now(int32_t socket) {
  if (socket < 0) return false;
  pollfd entry;
  entry.fd = socket;
  entry.events = POLLOUT;
  entry.revents = 0;
  int answer;
  do {
    answer = poll(&entry, 1, 0);
  } while (answer < 0 && errno == EINTR);
  if (answer <= 0) return false;
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  if ((entry.revents & POLLOUT) == 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

OsResult os_socket_send(int32_t socket, const void* data, int length, int* transferred) {
  return os_posix_send(socket, data, length, nullptr, transferred);
}

OsResult os_socket_recv(int32_t socket, void* buffer, int size, int* transferred) {
  return os_posix_receive(socket, buffer, size, nullptr, transferred);
}

OsResult os_socket_close(int32_t socket) {
  if (socket < 0) return OS_FAILED;
  // Linux releases the descriptor even when close is interrupted, so it is
  // never retried.
  return close(socket) == 0 ? OS_OK : OS_FAILED;
}

OsResult os_socket_wait_readable(OsSocketSet* set, int descriptor_count, int32_t seconds,
                                 int32_t microseconds, int* ready_count) {
  (void)descriptor_count;  // poll needs no highest descriptor
  os_common_set_count(ready_count, 0);
  if (!os_common_socket_set_ok(set)) return OS_FAILED;
  pollfd entries[OS_SOCKET_SET_MAX];
  int count = set->count;
  for (int i = 0; i < count; ++i) {
    entries[i].fd = set->sockets[i];
    entries[i].events = POLLIN;
    entries[i].revents = 0;
    set->ready[i] = 0;
  }
  os_common_clamp_wait(&seconds, &microseconds);
  int64_t wait_ns =
      static_cast<int64_t>(seconds) * 1000000000 + static_cast<int64_t>(microseconds) * 1000;
  int64_t deadline = monotonic_ns() + wait_ns;
  int answer;
  for (;;) {
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(wait_ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(wait_ns % 1000000000);
    answer = ppoll(entries, static_cast<nfds_t>(count), &timeout, nullptr);
    if (answer >= 0 || errno != EINTR) break;
    wait_ns = deadline - monotonic_ns();
    if (wait_ns < 0) wait_ns = 0;
  }
  if (answer < 0) return OS_FAILED;
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    short events = entries[i].revents;
    // select fails on a socket that is not open; so does this wait.
    if ((events & POLLNVAL) != 0) return OS_FAILED;
    // An error or hang-up counts as readable: the receive that follows
    // reports it, instead of the caller's loop spinning on a socket that
    // never turns readable.
    if ((events & (POLLIN | POLLERR | POLLHUP)) != 0) {
      set->ready[i] = 1;
      ++ready;
    }
  }
  os_common_set_count(ready_count, ready);
  return OS_OK;
}

OsResult os_wake_open(OsWake* wake) {
  if (wake == nullptr) return OS_FAILED;
  wake->socket = OS_NO_SOCKET;
  wake->raiser = OS_NO_SOCKET;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return OS_FAILED;
  wake->socket = ends[0];
  wake->raiser = ends[1];
  return OS_OK;
}

void os_wake_raise(const OsWake* wake) {
  if (wake == nullptr || wake->raiser < 0) return;
  // Nobody reads the pipe: one byte keeps it readable, and a full pipe
  // (raised many times over) is as raised as it gets.
  const char one = 1;
  ssize_t written;
  do {
    written = write(wake->raiser, &one, 1);
  } while (written < 0 && errno == EINTR);
}

void os_wake_close(OsWake* wake) {
  if (wake == nullptr) return;
  if (wake->socket >= 0) close(wake->socket);
  if (wake->raiser >= 0) close(wake->raiser);
  wake->socket = OS_NO_SOCKET;
  wake->raiser = OS_NO_SOCKET;
}
