// The Winsock steps both doors of the OS layer share (os_win32_net.cpp,
// os_host_win32_net.cpp). Only the Win32 backend includes this.
#ifndef LINKPROBE_OS_WIN32_NET_H
#define LINKPROBE_OS_WIN32_NET_H

#include <stdint.h>
#include <winsock2.h>

#include "os/os.h"

// A Winsock error as one of the outcomes the layer hands out.
OsResult os_win32_map_error(int error);
// An IPv4 socket address; address and port in network byte order.
sockaddr_in os_win32_address(uint32_t address, uint16_t port);
// The Winsock handle of a socket of this layer.
SOCKET os_win32_socket(int32_t socket);

#endif
