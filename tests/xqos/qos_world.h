// A QoS server and relay nodes on loopback, run by one thread inside the test
// program: the server at 127.0.0.1 answers discovery with a node list, each
// node at an address of its own (127.0.0.2, 127.0.0.3, ...) answers node
// queries as its node_setup says. Every datagram received is logged, decoded.
#ifndef LINKPROBE_TESTS_XQOS_QOS_WORLD_H
#define LINKPROBE_TESTS_XQOS_QOS_WORLD_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../net/loopback.h"
#include "schema/qos_cs.h"

namespace qos_world {

struct Received {
  int peer = 0;  // 0 the server, 1.. the nodes in the order added
  bool decoded = false;
  QOSCSPkg pkg = {};
  std::vector<unsigned char> bytes;
  uint32_t from = 0;
  uint16_t from_port = 0;  // network order
};

struct NodeSettings {
  enum Mode { kAnswer, kSilent, kSpeedTest, kWrongCmd, kGarbage };
  std::string address;  // 127.0.0.N
  Mode mode = kAnswer;
  uint16_t result_flags = QOS_RESFLAG_SCORE | QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_QOSLIST;
  uint16_t score = 50;
  uint16_t group = 7;
  int32_t game_svr_num = -100;  // -100: as many as game_servers holds
  std::vector<std::string> game_servers = {"10.1.1.1", "10.1.1.2"};
  std::string mask = "255.255.255.0";
  std::vector<QOSCSQos> qos = {{1, 10, 60}, {2, 20, 120}};
  int delay_ms = 0;
  uint32_t seq_offset = 0;  // added to the Seq of the reply
};

// Encodes a packet with the codec; empty on failure.
std::vector<unsigned char> Encode(QOSCSPkg pkg);
// Decodes a datagram the way the engine does (head, then the whole packet).
bool Decode(const unsigned char* bytes, int length, QOSCSPkg* pkg);

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Adds a node and its entry in the server's list; answers its peer index.
  int AddNode(const NodeSettings& node_setup);
  // An extra entry of the server's list that no peer of this world serves.
  void AddListEntry(const std::string& ip, uint32_t port);
  uint16_t ServerPort() const { return peers_[0]->port; }
  uint16_t NodePort(int peer) const { return peers_[peer]->port; }
  // The address text the server lists for a node.
  const std::string& Listed(int peer) const { return peers_[peer]->listed; }

  // What the server sends for discovery by default: every node and extra
  // entry, group 3 and the game-server group below.
  QOSGetRes NodeList() const;
  QosCSGameSvrList server_game_svrs = {};
  uint16_t server_group = 3;

  // Called for every decoded QOS_GET_REQ that reaches the server, with the
  // number of such requests so far (1 for the first). The default answers
  // with NodeList() at once.
  std::function<void(World&, const Received&, int)> on_server_request;

  void ReplyToServerRequest(const Received& request, uint32_t seq, uint16_t cmd, int delay_ms = 0);
  void SendRaw(int peer, const Received& to, std::vector<unsigned char> bytes, int delay_ms = 0);

  void Start();
  void Stop();

  std::vector<Received> Log() const;
  std::vector<Received> LogOf(int peer) const;

  // What a test waits for instead of sleeping, each up to `timeout_ms` and
  // false when the time ran out, while the world runs.
  // Until the log holds what `done` looks for: the datagrams a test expects.
  bool WaitForLog(const std::function<bool(const std::vector<Received>&)>& done,
                  int timeout_ms = 10000) const;
  // Until every datagram sent to the world before the call has been taken,
  // for a test that expects none: a marker to each peer, from a socket of
  // its own, goes into the peer's queue behind what came before (loopback
  // delivers a datagram within its send) and is taken out of the log again.
  bool Settle(int timeout_ms = 10000);
  // Until every reply the world scheduled, delayed ones too, has gone out.
  bool WaitForScheduledSends(int timeout_ms = 10000) const;

 private:
  struct Peer {
    Peer(const char* address, std::string listed_as)
        : bound(address), port(bound.port), listed(std::move(listed_as)) {}
    loopback::BoundSocket bound;
    uint16_t port;
    std::string listed;
    NodeSettings node_setup;
  };
  struct Scheduled {
    std::chrono::steady_clock::time_point due;
    int peer;
    uint32_t to;
    uint16_t to_port;
    std::vector<unsigned char> bytes;
  };
  void Run();
  void SendDue();
  // Whether the datagram is a marker of Settle; it is then counted.
  bool TakeMarker(const Received& received);
  void Dispatch(const Received& received);
  void NodeAnswer(const Received& request);

  std::vector<std::unique_ptr<Peer>> peers_;
  std::vector<QOSConndIPPortList> extra_entries_;
  mutable std::mutex mutex_;
  std::vector<Received> log_;
  std::vector<Scheduled> scheduled_;
  // Woken whenever the log, the markers seen or the replies sent grow.
  mutable std::condition_variable changed_;
  int markers_seen_ = 0;
  int scheduled_count_ = 0;  // replies ever scheduled
  int sent_count_ = 0;       // of them, gone out
  int server_requests_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qos_world

#endif
