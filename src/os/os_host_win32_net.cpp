// The Win32 side of the host door's sockets: binding, the local address,
// and datagrams to and from a given peer.
#include <windows.h>
#include <winsock2.h>

#include "os/os_backend.h"
#include "os/os_host.h"
#include "os/os_win32_net.h"

// Each call turns a socket number and an IPv4 address and port into one Winsock call and reports
// the outcome as an OsResult. The datagram pair checks its arguments first, repeats a call that
// was interrupted, and hands back a byte count only on success.
OsResult os_socket_bind(int32_t socket, uint32_t address, uint16_t port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in local = os_win32_address(address, port);
  if (bind(os_win32_socket(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
    return OS_OK;
  }
  return os_win32_map_error(WSAGetLastError());
}

OsResult os_socket_local_address(int32_t socket, uint32_t* address, uint16_t* port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in local;
  int length = sizeof local;
  // getsockname reads length as the room available and writes back the size it used, so it must be
  // set beforehand.
  if (getsockname(os_win32_socket(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return OS_FAILED;
  }
  if (local.sin_family != AF_INET) return OS_FAILED;
  // Address and port go out as the sockaddr holds them, in network byte order; a null pointer
  // skips that value.
  if (address != nullptr) *address = local.sin_addr.s_addr;
  if (port != nullptr) *port = local.sin_port;
  return OS_OK;
}

OsResult os_socket_sendto(int32_t socket, const void* data, int length, uint32_t address,
                          uint16_t port, int* transferred) {
  // Zeroed before any check, so every failure path leaves a count of 0.
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, data, length)) return OS_FAILED;
  sockaddr_in peer = os_win32_address(address, port);
  int sent;
  do {
    sent = sendto(os_win32_socket(socket), static_cast<const char*>(data), length, 0,
                  reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  } while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  if (sent == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  os_common_set_count(transferred, sent);
  return OS_OK;
}

OsResult os_socket_recvfrom(int32_t socket, void* buffer, int size, uint32_t* address,
                            uint16_t* port, int* transferred) {
  os_common_set_count(transferred, 0);
  if (!os_common_transfer_ok(socket, buffer, size)) return OS_FAILED;
  sockaddr_in from;
  ZeroMemory(&from, sizeof from);
  int received;
  do {
    // Set anew on each pass, because recvfrom overwrites it.
    int length = sizeof from;
    received = recvfrom(os_win32_socket(socket), static_cast<char*>(buffer), size, 0,
                        reinterpret_cast<sockaddr*>(&from), &length);
  } while (received == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  // A datagram longer than the buffer also lands here, as WSAEMSGSIZE, so address and port stay
  // untouched and the count stays 0.
  if (received == SOCKET_ERROR) return os_win32_map_error(WSAGetLastError());
  if (address != nullptr) *address = from.sin_addr.s_addr;
  if (port != nullptr) *port = from.sin_port;
  os_common_set_count(transferred, received);
  return OS_OK;
}
