// The POSIX side of the host door's sockets: binding, the local address,
// and datagrams to and from a given peer.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "os/os_host.h"
#include "os/os_posix_net.h"

// The address and port go into the sockaddr_in unconverted, so callers pass both in network byte
// order: on a little-endian machine port 8080 (0x1F90) arrives as 0x901F.
OsResult os_socket_bind(int32_t socket, uint32_t address, uint16_t port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in local = os_posix_address(address, port);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return OS_OK;
  return os_posix_map_error(errno);
}

OsResult os_socket_local_address(int32_t socket, uint32_t* address, uint16_t* port) {
  if (socket < 0) return OS_FAILED;
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return OS_FAILED;
  // sin_addr and sin_port mean something only for an IPv4 socket, so another family fails before
  // either output is written.
  if (local.sin_family != AF_INET) return OS_FAILED;
  if (address != nullptr) *address = local.sin_addr.s_addr;
  if (port != nullptr) *port = local.sin_port;
  return OS_OK;
}

OsResult os_socket_sendto(int32_t socket, const void* data, int length, uint32_t address,
                          uint16_t port, int* transferred) {
  // The arguments are checked in os_posix_send, which also zeroes the count and retries after a
  // signal.
  sockaddr_in peer = os_posix_address(address, port);
  return os_posix_send(socket, data, length, &peer, transferred);
}

OsResult os_socket_recvfrom(int32_t socket, void* buffer, int size, uint32_t* address,
                            uint16_t* port, int* transferred) {
  sockaddr_in from;
  memset(&from, 0, sizeof from);
  OsResult result = os_posix_receive(socket, buffer, size, &from, transferred);
  // A datagram longer than the buffer comes back as OS_TOO_LONG, so the caller's address and port
  // stay unchanged even though the sender was received.
  if (result == OS_OK) {
    if (address != nullptr) *address = from.sin_addr.s_addr;
    if (port != nullptr) *port = from.sin_port;
  }
  return result;
}
