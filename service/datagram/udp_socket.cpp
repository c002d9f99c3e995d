#include "datagram/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/endpoint.h"

namespace service {

std::string AddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr raw{};
  raw.s_addr = htonl(address);
  inet_ntop(AF_INET, &raw, text, sizeof(text));
  return text;
}

bool IsBroadcastOrMulticast(uint32_t address) {
  return address == 0xFFFFFFFFu || (address >> 28) == 0xE || address == 0;
}

int OpenUdpSocket(const std::string& address, uint16_t port, bool reuse_port,
                  std::string* problem) {
  uint32_t ip = 0;
  if (!ParseDottedAddress(address, &ip)) {
    *problem = NotAnAddress(address);
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *problem = std::string("cannot open a UDP socket: ") + strerror(errno);
    return -1;
  }
  const int one = 1;
  if (reuse_port && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
    *problem = std::string("cannot share the port between workers: ") + strerror(errno);
    close(fd);
    return -1;
  }
  // Room for bursts: a small kernel buffer drops datagrams before any
  // counter of ours sees them.
  const int buffer = 4 << 20;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(ip);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    *problem = "cannot bind " + address + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void CloseUdpSocket(int socket) {
  if (socket >= 0) close(socket);
}

UdpSockets::~UdpSockets() {
  for (int socket : sockets_) CloseUdpSocket(socket);
}

bool UdpSockets::Open(const std::string& address, uint16_t port, bool reuse_port,
                      std::string* problem) {
  const int socket = OpenUdpSocket(address, port, reuse_port, problem);
  if (socket < 0) return false;
  sockets_.push_back(socket);
  return true;
}

uint16_t BoundPort(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

bool SendDatagram(int socket, const void* bytes, size_t length, UdpPeer to) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(to.port);
  peer.sin_addr.s_addr = htonl(to.address);
  for (;;) {
    const ssize_t sent =
        sendto(socket, bytes, length, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (sent >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WaitReadable(int socket, int timeout_ms) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  for (;;) {
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

long ReceiveDatagram(int socket, void* bytes, size_t room, UdpPeer* from) {
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  for (;;) {
    const ssize_t got = recvfrom(socket, bytes, room, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&peer), &size);
    if (got >= 0) {
      from->address = ntohl(peer.sin_addr.s_addr);
      from->port = ntohs(peer.sin_port);
      return static_cast<long>(got);
    }
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

}  // namespace service
