// The bare batched UDP echo the relay node's query path is measured against:
// the same shape as the node (one socket per worker sharing the port with
// SO_REUSEPORT, recvmmsg in batches of 32, the replies sent with sendmmsg)
// with no decoding, no encoding and no limits: each datagram goes back as it
// came. Loopback only; runs until SIGTERM or SIGINT.
//
//   udp_echo ADDRESS WORKERS      prints "listening on ADDRESS:PORT"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 32;
constexpr int kRoom = 2048;
std::atomic<bool> g_stop{false};

void OnStop(int) { g_stop.store(true); }

int Open(uint32_t address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    perror("bind");
    exit(1);
  }
  return fd;
}

void Echo(int fd) {
  std::vector<char> room(static_cast<size_t>(kBatch) * kRoom);
  mmsghdr messages[kBatch]{};
  iovec io[kBatch]{};
  sockaddr_in peers[kBatch]{};
  pollfd entry{fd, POLLIN, 0};
  while (!g_stop.load()) {
    if (poll(&entry, 1, 200) <= 0) continue;
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        io[i].iov_base = room.data() + static_cast<size_t>(i) * kRoom;
        io[i].iov_len = kRoom;
        messages[i].msg_hdr = msghdr{};
        messages[i].msg_hdr.msg_iov = &io[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &peers[i];
        messages[i].msg_hdr.msg_namelen = sizeof(peers[i]);
      }
      const int got = recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;
      for (int i = 0; i < got; ++i) io[i].iov_len = messages[i].msg_len;
      int sent = 0;
      while (sent < got) {
        const int n = sendmmsg(fd, messages + sent, static_cast<unsigned>(got - sent), 0);
        if (n > 0) {
          sent += n;
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          ++sent;  // refused: skipped, as the node skips it
        }
      }
      if (got < kBatch) break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: udp_echo ADDRESS WORKERS\n");
    return 2;
  }
  in_addr address{};
  if (inet_pton(AF_INET, argv[1], &address) != 1 || (ntohl(address.s_addr) >> 24) != 127) {
    fprintf(stderr, "udp_echo: a loopback address (127.0.0.0/8) is needed\n");
    return 2;
  }
  const int workers = atoi(argv[2]);
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  std::vector<int> sockets;
  uint16_t port = 0;
  for (int i = 0; i < (workers > 0 ? workers : 1); ++i) {
    sockets.push_back(Open(address.s_addr, port));
    if (port == 0) {
      sockaddr_in bound{};
      socklen_t size = sizeof(bound);
      getsockname(sockets[0], reinterpret_cast<sockaddr*>(&bound), &size);
      port = ntohs(bound.sin_port);
    }
  }
  fprintf(stderr, "listening on %s:%u\n", argv[1], static_cast<unsigned>(port));
  std::vector<std::thread> threads;
  for (int fd : sockets) threads.emplace_back(Echo, fd);
  for (std::thread& thread : threads) thread.join();
  return 0;
}
