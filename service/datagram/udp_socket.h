// UDP sockets of the service, behind a few named calls: open and bind (with
// SO_REUSEPORT for the node's workers), the bound port, sending one
// datagram, and what an address is. Addresses and ports in these calls are in
// host order.
#ifndef LINKPROBE_SERVICE_DATAGRAM_UDP_SOCKET_H
#define LINKPROBE_SERVICE_DATAGRAM_UDP_SOCKET_H

#include <stdint.h>

#include <string>
#include <vector>

namespace service {

struct UdpPeer {
  uint32_t address = 0;
  uint16_t port = 0;
};

// A non-blocking UDP socket bound to address:port (port 0: an ephemeral
// one); -1 with the reason in *problem.
[[nodiscard]] int OpenUdpSocket(const std::string& address, uint16_t port, bool reuse_port,
                                std::string* problem);
void CloseUdpSocket(int socket);
// The port the socket is bound to, 0 if unknown.
uint16_t BoundPort(int socket);
// Sends one datagram without waiting; true when the kernel took it.
bool SendDatagram(int socket, const void* bytes, size_t length, UdpPeer to);
// Waits up to `timeout_ms` for the socket to become readable; true when it is.
bool WaitReadable(int socket, int timeout_ms);
// Receives one datagram without waiting: its length (above the room when it
// was cut), 0 when none is waiting, -1 on error.
long ReceiveDatagram(int socket, void* bytes, size_t room, UdpPeer* from);

// Sockets owned together, each closed when the owner goes, on every way out
// of the scope that holds it: nobody closes one by hand.
class UdpSockets {
 public:
  UdpSockets() = default;
  ~UdpSockets();
  UdpSockets(const UdpSockets&) = delete;
  UdpSockets& operator=(const UdpSockets&) = delete;

  // Opens one more, as OpenUdpSocket does; false with the reason.
  [[nodiscard]] bool Open(const std::string& address, uint16_t port, bool reuse_port,
                          std::string* problem);
  const std::vector<int>& all() const { return sockets_; }
  int first() const { return sockets_.empty() ? -1 : sockets_.front(); }

 private:
  std::vector<int> sockets_;
};

// A source that must never be answered: the limited broadcast address, a
// multicast address, or 0.0.0.0. (A subnet's directed broadcast is not
// knowable from here; the kernel does not deliver such a source as unicast.)
bool IsBroadcastOrMulticast(uint32_t address);
std::string AddressText(uint32_t address);

}  // namespace service

#endif
