/*
 * Binds one UDP socket for the server and one per node, encodes the possible replies up front, and
 * then lets a single thread poll the sockets and answer requests from those ready-made bytes. The
 * constructor does all the preparation before it starts the thread, so the thread reads the
 * sockets and replies without a lock; only the stop flag and the report counter are shared while
 * it runs, and both are atomic. A failed step leaves ok() false and no thread running. The
 * destructor stops and joins the thread before closing the sockets.
 */
#include "loopback_farm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "sample_messages.h"
#include "schema/qos_cs.h"

namespace {

// An empty vector means the encoding failed. The buffer starts at the size of the host struct and
// is cut to wire.size afterwards. The const_cast is there because schema_buffer holds a plain
// pointer for both directions.
std::vector<unsigned char> encode(const QOSCSPkg& pkg) {
  std::vector<unsigned char> out(sizeof(QOSCSPkg));
  schema_buffer wire{out.data(), static_cast<int32_t>(out.size())};
  schema_buffer host{const_cast<QOSCSPkg*>(&pkg), static_cast<int32_t>(sizeof pkg)};
  if (schema_encode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &wire, &host, 0) != 0) {
    return {};
  }
  out.resize(static_cast<size_t>(wire.size));
  return out;
}

// A UDP socket bound to address:0; answers the descriptor and the port picked.
int bind_udp(const std::string& address, uint16_t* port) {
  // Non-blocking mode is what ends the inner receive loop in Serve once a socket is drained.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::string LoopbackFarm::node_address(int i) const { return "127.0.0." + std::to_string(2 + i); }

LoopbackFarm::LoopbackFarm(int nodes, int silent) : silent_(silent) {
  uint16_t port = 0;
  fds_.push_back(bind_udp("127.0.0.1", &port));
  ports_.push_back(port);
  for (int i = 0; i < nodes; ++i) {
    fds_.push_back(bind_udp(node_address(i), &port));
    ports_.push_back(port);
  }
  for (int fd : fds_) {
    // Failed sockets were stored as -1 to keep the indexes aligned, so the check can wait until
    // here.
    if (fd < 0) return;
  }

  auto pkg = std::make_unique<QOSCSPkg>();
  // The server's answer: the node list and the server's game-server group.
  fill_get_response(pkg.get());
  QOSGetRes& d = pkg->Body.QOSGetRes;
  d.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  d.QosNum = 0;
  d.ConndIPPortNum = static_cast<uint32_t>(nodes);
  for (int i = 0; i < nodes; ++i) {
    memset(d.ConndIPPortList[i].ConndIP, 0, XQOS_CS_STRING_LEN);
    snprintf(d.ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN, "%s", node_address(i).c_str());
    d.ConndIPPortList[i].ConndPort = node_port(i);
  }
  discovery_reply_ = encode(*pkg);
  // A node's answer: a full set of details.
  fill_get_response(pkg.get());
  pkg->Body.QOSGetRes.QosResFlag =
      QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST;
  pkg->Body.QOSGetRes.ConndIPPortNum = 0;
  node_reply_ = encode(*pkg);
  fill_get_request(pkg.get());
  request_ = encode(*pkg);
  if (discovery_reply_.empty() || node_reply_.empty() || request_.empty()) return;

  ok_ = true;
  thread_ = std::thread([this] { Serve(); });
}

LoopbackFarm::~LoopbackFarm() {
  stop_.store(true);
  // Joining comes before closing, so Serve never polls a closed descriptor. The poll timeout of 20
  // ms bounds how long an idle thread takes to notice the flag.
  if (thread_.joinable()) thread_.join();
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void LoopbackFarm::Serve() {
  std::vector<pollfd> polls;
  for (int fd : fds_) polls.push_back(pollfd{fd, POLLIN, 0});
  std::vector<unsigned char> in(sizeof(QOSCSPkg));
  std::vector<unsigned char> out(sizeof(QOSCSPkg));
  while (!stop_.load(std::memory_order_relaxed)) {
    if (poll(polls.data(), polls.size(), 20) <= 0) continue;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t n = recvfrom(polls[k].fd, in.data(), in.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) break;
        if (n < 16) continue;
        // Cmd is the fourth 16-bit field of the head, big-endian at offset 6. The length check
        // above makes these bytes and Seq present.
        const unsigned cmd = (in[6] << 8) | in[7];
        if (cmd == QOS_REP) {
          reports_.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        // Socket k belongs to node k - 1: with silent_ 2, socket 3 stays quiet. Reports sent to a
        // silent node are still counted, as they are handled earlier.
        if (cmd != QOS_GET_REQ || (k > 0 && static_cast<int>(k) - 1 == silent_)) continue;
        const std::vector<unsigned char>& reply = k == 0 ? discovery_reply_ : node_reply_;
        // The reply is copied so that the stored one stays unpatched for the next request.
        memcpy(out.data(), reply.data(), reply.size());
        memcpy(out.data() + 12, in.data() + 12, 4);  // Seq, returned unchanged
        sendto(polls[k].fd, out.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_length);
      }
    }
  }
}
