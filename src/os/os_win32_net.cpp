// The Win32 backend of the OS layer: Winsock 2 sockets, the readiness wait
// and its wake (name look-ups are in os_win32_resolve.cpp). Winsock errors
// become OsResult here and go no further.
#include "os/os_win32_net.h"

#include <windows.h>
#include <winsock2.h>

#include "os/os.h"
#include "os/os_backend.h"

// Expects the code read by WSAGetLastError straight after the failed call, before another Winsock
// call can replace it. A code without a case here ends as OS_FAILED, so a caller that has to tell
// a new condition apart needs a new case.
OsResult os_win32_map_error(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return OS_WOULD_BLOCK;
    case WSAEINPROGRESS:
    case WSAEALREADY:
      return OS_IN_PROGRESS;
    case WSAEISCONN:
      return OS_ALREADY_CONNECTED;
    case WSAEMSGSIZE:
      return OS_TOO_LONG;
    // An ICMP port unreachable for an earlier datagram shows up on the next
    // call as a reset.
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return OS_REFUSED;
    default:
      return OS_FAILED;
  }
}

sockaddr_in os_win32_address(uint32_t address, uint16_t port) {
  sockaddr_in result;
  ZeroMemory(&result, sizeof result);
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  result.sin_port = port;
  return result;
}

// The step through uint32_t widens without sign extension on 64-bit Windows, which undoes the
// narrowing done in os_socket_open.
SOCKET os_win32_socket(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

// Must succeed before the other socket and resolver calls. Winsock counts successful starts, so
// each one needs its own os_sockets_stop.
OsResult os_sockets_start() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 0), &data) == 0 ? OS_OK : OS_FAILED;
}

void os_sockets_stop() { WSACleanup(); }

int32_t os_socket_open(OsSocketKind kind) {
  SOCKET handle;
  if (kind == OS_SOCKET_STREAM) {
    handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  } else if (kind == OS_SOCKET_DATAGRAM) {
    handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  } else {
    return OS_NO_SOCKET;
  }
  if (handle == INVALID_SOCKET) return OS_NO_SOCKET;
  return static_cast<int32_t>(handle);
}

void os_socket_set_nonblocking(int32_t socket) {
  if (socket < 0) return;
  u_long on = 1;
  ioctlsocket(os_win32_socket(socket), FIONBIO, &on);
}

OsResult os_socket_connect(int32_t socket, uint32_t address, uint16_t port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in peer = os_win32_address(address, port);
  if (connect(os_win32_socket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
      0) {
    return OS_OK;
  }
  int error = WSAGetLastError();
  // A non-blocking stream connect that is under way answers "would block".
  if (error == WSAEWOULDBLOCK) return OS_IN_PROGRESS;
  return os_win32_map_error(error);
}

// Tells how a connect that answered OS_IN_PROGRESS ended. Winsock reports a failed attempt in the
// exception set, not in the write set, so both are watched and a failure reads as not writable.
bool os_socket_writable_now(int32_t socket) {
  if (socket < 0) return false;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(os_win32_socket(socket), &writable);
  FD_SET(os_win32_socket(socket), &failed);
  timeval now = {0, 0};
  // The zero timeout makes this a poll; 0 (nothing yet) and SOCKET_ERROR both answer false.
  if (select(0, nullptr, &writable, &failed, &now) <= 0) return false;
  if (FD_ISSET(os_win32_socket(socket), &failed)) return false;
  return FD_ISSET(os_win32_socket(socket), &writable) != 0;
}

OsResult os_socket_send(int32_t socket, const void* data, int length, int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, data, length)) return OS_FAILED;
  int sent;
  do {
    sent = send(os_win32_socket(socket), static_cast<const char*>(data), length, 0);
  } while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  if (sent == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  os_common_set_count(transferred, sent);
  return OS_OK;
}

OsResult os_socket_recv(int32_t socket, void* buffer, int size, int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, buffer, size)) return OS_FAILED;
  int received;
  do {
    received = recv(os_win32_socket(socket), static_cast<char*>(buffer), size, 0);
  } while (received == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  if (received == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  os_common_set_count(transferred, received);
  return OS_OK;
}

OsResult os_socket_close(int32_t socket) {
  if (socket < 0) return OS_FAILED;
  return closesocket(os_win32_socket(socket)) == 0 ? OS_OK : OS_FAILED;
}

OsResult os_socket_wait_readable(OsSocketSet* set, int descriptor_count, int32_t seconds,
                                 int32_t microseconds, int* ready_count) {
  os_common_set_count(ready_count, 0);
  if (!os_common_socket_set_ok(set)) return OS_FAILED;
  os_common_clamp_wait(&seconds, &microseconds);
  for (int i = 0; i < set->count; ++i) set->ready[i] = 0;
  // select refuses three empty sets; an empty wait just lets the time pass,
  // as poll does on POSIX.
  if (set->count == 0) {
    Sleep(static_cast<DWORD>(seconds) * 1000u + static_cast<DWORD>(microseconds) / 1000u);
    return OS_OK;
  }
  fd_set readable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  for (int i = 0; i < set->count; ++i) {
    FD_SET(os_win32_socket(set->sockets[i]), &readable);
    FD_SET(os_win32_socket(set->sockets[i]), &failed);
  }
  timeval timeout;
  timeout.tv_sec = seconds;
  timeout.tv_usec = microseconds;
  int answer = select(descriptor_count, &readable, nullptr, &failed, &timeout);
  if (answer == SOCKET_ERROR) return OS_FAILED;
  int ready = 0;
  for (int i = 0; i < set->count; ++i) {
    SOCKET handle = os_win32_socket(set->sockets[i]);
    if (FD_ISSET(handle, &readable) || FD_ISSET(handle, &failed)) {
      set->ready[i] = 1;
      ++ready;
    }
  }
  os_common_set_count(ready_count, ready);
  return OS_OK;
}

namespace {

// A datagram socket bound to the loopback address and connected to itself,
// non-blocking; INVALID_SOCKET when any step fails.
SOCKET os_win32_self_connected_socket() {
  SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in local = os_win32_address(htonl(INADDR_LOOPBACK), 0);
  int length = sizeof local;
  u_long on = 1;
  if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      connect(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ioctlsocket(handle, FIONBIO, &on) != 0) {
    closesocket(handle);
    return INVALID_SOCKET;
  }
  return handle;
}

}  // namespace

OsResult os_wake_open(OsWake* wake) {
  if (wake == nullptr) return OS_FAILED;
  wake->socket = OS_NO_SOCKET;
  wake->raiser = OS_NO_SOCKET;
  // The wake's own reference to the socket library, given back at its close.
  if (os_sockets_start() != OS_OK) return OS_FAILED;
  const SOCKET handle = os_win32_self_connected_socket();
  if (handle == INVALID_SOCKET) {
    os_sockets_stop();
    return OS_FAILED;
  }
  wake->socket = static_cast<int32_t>(handle);
  wake->raiser = wake->socket;
  return OS_OK;
}

void os_wake_raise(const OsWake* wake) {
  if (wake == nullptr || wake->raiser < 0) return;
  // Nobody reads the socket: one datagram keeps it readable, and a full
  // buffer (raised many times over) is as raised as it gets.
  const char one = 1;
  (void)send(os_win32_socket(wake->raiser), &one, 1, 0);
}

void os_wake_close(OsWake* wake) {
  if (wake == nullptr || wake->socket < 0) return;
  closesocket(os_win32_socket(wake->socket));
  os_sockets_stop();
  wake->socket = OS_NO_SOCKET;
  wake->raiser = OS_NO_SOCKET;
}
