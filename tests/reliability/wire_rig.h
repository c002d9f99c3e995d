// A loopback rig for faults on the wire: QoS servers at 127.0.0.1 and relay
// nodes at 127.0.0.2, 127.0.0.3, ... on ports bound here, driven step by step
// from the test thread while probe handles are created on threads of their
// own, and a frozen monotonic clock that the test moves on when it wants the
// node deadline to pass. Nothing is sent anywhere but to the sockets the
// engine opened towards these peers.
#ifndef LINKPROBE_TESTS_RELIABILITY_WIRE_RIG_H
#define LINKPROBE_TESTS_RELIABILITY_WIRE_RIG_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../net/loopback.h"
#include "schema/qos_cs.h"
#include "xqos/xqos_api.h"

namespace wire_rig {

// Encodes a whole packet (HeadLen and BodyLen filled in); empty on failure.
std::vector<unsigned char> Encode(const QOSCSPkg& pkg);
// Decodes a datagram as the engine does (head, then the whole packet at the
// ProtoVer just read) into a zeroed packet; false when either pass fails.
bool Decode(const std::vector<unsigned char>& bytes, QOSCSPkg* pkg);

// A packet of the given command with the head filled in.
QOSCSPkg Packet(uint16_t cmd, uint32_t seq);

// One datagram that reached a peer, and where it came from.
struct Datagram {
  bool arrived = false;
  std::vector<unsigned char> bytes;
  uint32_t from = 0;
  uint16_t from_port = 0;  // network order
};

// A UDP socket of the rig bound to a loopback address.
class Peer {
 public:
  explicit Peer(const char* address, std::string listed_as = std::string());
  bool ok() const { return bound_.socket != -1; }
  uint16_t port() const { return bound_.port; }
  // The text the server lists for this peer.
  const std::string& listed() const { return listed_; }
  // Waits up to timeout_ms for one datagram.
  Datagram Receive(int timeout_ms);
  // Every datagram that arrives within quiet_ms of the one before.
  std::vector<Datagram> Drain(int quiet_ms);
  // Sends the bytes back to where `to` came from; false when the send failed.
  bool SendTo(const Datagram& to, const std::vector<unsigned char>& bytes);

 private:
  loopback::BoundSocket bound_;
  std::string listed_;
};

// The address of the i-th node (0-based). On Linux 127.0.0.(2 + i). Under
// wine a socket bound to 127.0.0.N sends from 127.0.0.1, so there every node
// binds 127.0.0.1 and is listed under its own spelling of that address
// (0177.0.0.1, 127.00.0.01, ...), which the engine's own-entry test, a plain
// text comparison, does not take for the server's.
std::unique_ptr<Peer> MakeNode(int i);

// The node list of a discovery reply: the nodes in order, then the extra
// entries, group 3.
QOSGetRes NodeList(const std::vector<Peer*>& nodes,
                   const std::vector<QOSConndIPPortList>& extra = {});
QOSConndIPPortList Entry(const std::string& ip, uint32_t port);

// The monotonic clock, frozen at a start value until the test moves it.
class FrozenClock {
 public:
  FrozenClock();
  ~FrozenClock();
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
  void AdvanceMs(uint64_t milliseconds) { now_us_ += milliseconds * 1000u; }
  int reads() const { return reads_.load(); }

 private:
  static uint64_t Read(void* context);
  std::atomic<uint64_t> now_us_{5000000000ull};
  std::atomic<int> reads_{0};
};

// xqos_create_api_handle on a thread of its own against 127.0.0.1:port.
// With a frozen clock given, a creation still running when the object goes
// (a test that failed half-way) gets the clock moved far on, so its nodes
// time out and the thread can be joined.
class Creation {
 public:
  explicit Creation(uint16_t server_port, FrozenClock* clock = nullptr, int32_t business_id = 55);
  ~Creation();
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;
  // Waits for the creation to return; answers its result.
  int Join();
  bool done() const { return done_.load(); }
  xqos_api_handle* handle() const { return handle_; }
  const std::string& error() const { return error_; }
  double elapsed_ms() const { return elapsed_ms_; }

 private:
  xqos_api_handle* handle_ = nullptr;
  int result_ = -1;
  std::string error_;
  double elapsed_ms_ = 0;
  FrozenClock* clock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Serves one discovery: waits for the request on `server`, checks it is a
// QOS_GET_REQ, and answers `reply` with the request's Seq (the reply's own Seq
// is replaced unless keep_seq). Answers the request received.
Datagram ServeDiscovery(Peer& server, QOSCSPkg reply, int timeout_ms = 5000, bool keep_seq = false);

}  // namespace wire_rig

#endif
