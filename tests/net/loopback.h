// Loopback helpers for tests: sockets bound to an address of 127.0.0.0/8 on a
// port the system picks, and dotted-text conversions.
#ifndef LINKPROBE_TESTS_LOOPBACK_H
#define LINKPROBE_TESTS_LOOPBACK_H

#include <stdint.h>

#include <string>

#include "os/os.h"
#include "os/os_host.h"

namespace loopback {

inline uint32_t Address(const char* dotted) {
  uint32_t address = 0;
  os_inet_addr(dotted, &address);
  return address;
}

inline uint16_t HostPort(uint16_t network_port) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&network_port);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline uint16_t NetworkPort(uint16_t host_port) {
  uint16_t network = 0;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&network);
  bytes[0] = static_cast<unsigned char>(host_port >> 8);
  bytes[1] = static_cast<unsigned char>(host_port & 0xFF);
  return network;
}

// A UDP socket bound to `dotted`:0; the port chosen is in host order.
struct BoundSocket {
  int32_t socket = -1;
  uint16_t port = 0;
  std::string address;

  explicit BoundSocket(const char* dotted) : address(dotted) {
    socket = os_socket_open(OS_SOCKET_DATAGRAM);
    if (socket == -1) return;
    if (os_socket_bind(socket, Address(dotted), 0) != OS_OK) {
      Close();
      return;
    }
    uint32_t bound = 0;
    uint16_t network_port = 0;
    if (os_socket_local_address(socket, &bound, &network_port) != OS_OK) {
      Close();
      return;
    }
    port = HostPort(network_port);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  void Close() {
    if (socket != -1) os_socket_close(socket);
    socket = -1;
  }
  std::string Url() const { return "udp://" + address + ":" + std::to_string(port); }
};

// A port on `dotted` that nothing listens on now: bound once, then released.
inline uint16_t UnusedPort(const char* dotted) {
  BoundSocket probe(dotted);
  return probe.port;
}

}  // namespace loopback

#endif
