// The POSIX socket steps both doors of the OS layer share (os_posix_net.cpp,
// os_host_posix_net.cpp). Only the POSIX backend includes this.
#ifndef LINKPROBE_OS_POSIX_NET_H
#define LINKPROBE_OS_POSIX_NET_H

#include <netinet/in.h>
#include <stdint.h>

#include "os/os.h"

// A platform error (errno) as one of the outcomes the layer hands out.
OsResult os_posix_map_error(int error);
// An IPv4 socket address; address and port in network byte order.
sockaddr_in os_posix_address(uint32_t address, uint16_t port);
// One receive, noting the sender when `from` is given; a datagram longer than
// the buffer answers OS_TOO_LONG.
OsResult os_posix_receive(int32_t socket, void* buffer, int size, sockaddr_in* from,
                          int* transferred);
// One send, to `to` when given, else to the connected peer.
OsResult os_posix_send(int32_t socket, const void* data, int length, const sockaddr_in* to,
                       int* transferred);

#endif
