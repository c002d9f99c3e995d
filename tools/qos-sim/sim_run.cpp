#include "sim_run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"
#include "qos_json.h"
#include "sim_events.h"
#include "sim_fate.h"
#include "tool_files.h"
#include "tool_os.h"

namespace qos_sim {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// Room for the largest UDP datagram, so that one longer than any packet is
// still received whole and shown.
constexpr size_t kDatagramRoom = 65536;

struct Counts {
  int queries = 0;      // QOS_GET_REQ received
  int answered = 0;     // replies sent
  int dropped = 0;      // queries left unanswered, replies unsent at the end
  int reports = 0;      // QOS_REP received
  int undecodable = 0;  // datagrams that do not decode or are too long
};

struct Endpoint {
  int32_t socket = -1;
  std::string address;            // bound
  std::string listed;             // in the server's node list
  uint16_t port = 0;              // host order
  const SimNode* node = nullptr;  // null for the server
  std::unique_ptr<NodeFate> fate;
  Counts counts;
  bool listed_now = false;   // in the reply to the latest discovery
  int last_query_round = 0;  // the discovery count when its latest query came
};

// The endpoint is kept as an index into endpoints_. The to and to_port fields stay in the network
// order recvfrom gave and go back to sendto unchanged.
struct Pending {
  Clock::time_point due;
  size_t endpoint;
  uint32_t to;
  uint16_t to_port;
  uint32_t seq;  // of the query answered
  int query;     // the endpoint's count of queries when this one came
  int delay_ms;
  std::vector<unsigned char> bytes;
  json shown;  // the reply decoded, or its hex when it is meant not to decode
};

// Combines the bytes as they lie in memory, so it works on hosts of either byte order: 0x1F then
// 0x90 gives 0x1F90, port 8080.
uint16_t ToHost(uint16_t network) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&network);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint16_t ToNetwork(uint16_t host) {
  uint16_t network = 0;
  unsigned char* b = reinterpret_cast<unsigned char*>(&network);
  b[0] = static_cast<unsigned char>(host >> 8);
  b[1] = static_cast<unsigned char>(host & 0xFF);
  return network;
}

std::string AddressText(uint32_t address) {
  char text[32] = {};
  os_inet_ntoa(address, text, sizeof(text));
  return text;
}

// Cuts the text to size - 1 bytes to leave room for the terminator: a 40-character text in a
// 32-byte field keeps 31. The size must be at least 1, or the subtraction wraps.
void SetText(char* destination, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

// Opens and binds the endpoint's socket; false with the reason.
bool Bind(Endpoint* endpoint, std::string* reason) {
  uint32_t address = 0;
  if (os_inet_addr(endpoint->address.c_str(), &address) != OS_OK) {
    *reason = "it is not a dotted IPv4 address";
    return false;
  }
  endpoint->socket = os_socket_open(OS_SOCKET_DATAGRAM);
  if (endpoint->socket == -1) {
    *reason = "no socket: " + tool_os::SocketErrorText();
    return false;
  }
  uint16_t port = 0;
  if (os_socket_bind(endpoint->socket, address, ToNetwork(endpoint->port)) != OS_OK ||
      os_socket_local_address(endpoint->socket, &address, &port) != OS_OK) {
    *reason = tool_os::SocketErrorText();
    return false;
  }
  endpoint->port = ToHost(port);
  return true;
}

// Returns the wire form, or an empty vector if the schema library refuses the packet. The buffer
// starts at the size of the host struct and is cut to the length the library leaves in wire.size.
std::vector<unsigned char> Encode(const QOSCSPkg& pkg) {
  std::vector<unsigned char> bytes(sizeof(QOSCSPkg));
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  const schema_buffer host = {const_cast<QOSCSPkg*>(&pkg), static_cast<int32_t>(sizeof(pkg))};
  if (schema_encode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &wire, &host, 0) != 0) {
    return {};
  }
  bytes.resize(static_cast<size_t>(wire.size));
  return bytes;
}

// Decodes twice: the head alone first, to learn the sender's ProtoVer, then the whole packet under
// that version. A negative result from either pass is the error code.
int32_t Decode(const unsigned char* bytes, size_t size, QOSCSPkg* pkg) {
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof(*pkg))};
  const schema_buffer wire = {const_cast<unsigned char*>(bytes), static_cast<int32_t>(size)};
  int32_t result =
      schema_decode(schema_find_struct(qos_cs_library(), "QOSCSPkgHead"), &host, &wire, 0);
  if (result < 0) return result;
  return schema_decode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &host, &wire,
                       pkg->Head.ProtoVer);
}

// Stores at most QOS_CS_MAX_GAMESVR addresses, but the announced count can differ when count_set
// is true: two servers with count -1 store two addresses and announce -1.
void FillGameServers(QosCSGameSvrList* list, const std::string& mask,
                     const std::vector<std::string>& servers, bool count_set, int32_t count) {
  SetText(list->Mask, sizeof(list->Mask), mask);
  size_t n = std::min(servers.size(), static_cast<size_t>(QOS_CS_MAX_GAMESVR));
  for (size_t i = 0; i < n; ++i) SetText(list->GameSvrIPList[i], 32, servers[i]);
  list->GameSvrNum = count_set ? count : static_cast<int32_t>(n);
}

class Simulator {
 public:
  // Keeps a reference to config, and the endpoints and their fates refer to its nodes, so config
  // must stay alive and unchanged for the whole run.
  Simulator(const SimConfig& config, const volatile sig_atomic_t* stop)
      : config_(config), stop_(stop), datagram_(kDatagramRoom) {}

  int Run() {
    if (!config_.log_path.empty()) {
      std::string problem;
      if (!log_.OpenFile(config_.log_path, &problem)) {
        fprintf(stderr, "qos-sim: --log: %s\n", problem.c_str());
        return 2;
      }
    }
    endpoints_.emplace_back();
    endpoints_[0].address = config_.server_address;
    endpoints_[0].listed = config_.server_address;
    endpoints_[0].port = config_.server_port;
    for (const SimNode& node : config_.nodes) {
      Endpoint endpoint;
      endpoint.node = &node;
      endpoint.port = node.port;
      endpoint.fate.reset(
          new NodeFate(node, config_.seed, static_cast<uint32_t>(endpoints_.size())));
      if (config_.alias_nodes) {
        endpoint.address = config_.server_address;
        endpoint.listed = config_.server_address.substr(0, config_.server_address.rfind('.') + 1) +
                          std::string(endpoints_.size(), '0') +
                          config_.server_address.substr(config_.server_address.rfind('.') + 1);
      } else {
        endpoint.address = node.address;
        endpoint.listed = node.address;
      }
      endpoints_.push_back(std::move(endpoint));
    }
    for (Endpoint& endpoint : endpoints_) {
      std::string reason;
      if (!Bind(&endpoint, &reason)) {
        fprintf(stderr, "qos-sim: cannot bind %s:%u: %s\n", endpoint.address.c_str(), endpoint.port,
                reason.c_str());
        return 1;
      }
    }
    PrintReady();
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(config_.time_limit_s * 1000));
    while (Clock::now() < end && !Finished()) {
      WaitAndReceive();
      SendDue();
    }
    DropPending();
    PrintSummary();
    for (Endpoint& endpoint : endpoints_) os_socket_close(endpoint.socket);
    // A log that lost a line is no record of the run: said, and the run fails.
    if (!log_.FileProblem().empty()) {
      fprintf(stderr, "qos-sim: --log: %s\n", log_.FileProblem().c_str());
      return 2;
    }
    return 0;
  }

 private:
  bool Finished() const {
    if (stop_ != nullptr && *stop_ != 0) return true;
    if (!log_.FileProblem().empty()) return true;
    // The reader of the events has finished (qos-sim | xqos-probe --port -):
    // nobody is left to serve.
    if (tool_os::OutputClosed(stdout)) return true;
    if (config_.exit_after_reports > 0 && reports_ >= config_.exit_after_reports) return true;
    if (config_.exit_after_rounds <= 0 || rounds_ < config_.exit_after_rounds) return false;
    // The last round is over once every node in its list has had its query
    // and every reply is out; what the client does with them is its business.
    if (!pending_.empty()) return false;
    for (size_t i = 1; i < endpoints_.size(); ++i) {
      if (endpoints_[i].listed_now && endpoints_[i].last_query_round != rounds_) return false;
    }
    return true;
  }

  json Where(size_t index) const {
    const Endpoint& at = endpoints_[index];
    return {{"at", index == 0 ? "server" : "node"}, {"address", at.listed}, {"port", at.port}};
  }

  void PrintReady() {
    json nodes = json::array();
    for (size_t i = 1; i < endpoints_.size(); ++i) {
      nodes.push_back({{"address", endpoints_[i].listed}, {"port", endpoints_[i].port}});
    }
    log_.Emit("ready",
              {{"server", {{"address", endpoints_[0].address}, {"port", endpoints_[0].port}}},
               {"nodes", nodes},
               {"seed", config_.seed}});
  }

  void PrintSummary() {
    for (size_t i = 0; i < endpoints_.size(); ++i) {
      const Counts& c = endpoints_[i].counts;
      json line = Where(i);
      line["queries"] = c.queries;
      line["answered"] = c.answered;
      line["dropped"] = c.dropped;
      line["reports"] = c.reports;
      line["undecodable"] = c.undecodable;
      log_.Emit("summary", line);
    }
  }

  void WaitAndReceive() {
    OsSocketSet set;
    os_socket_set_clear(&set);
    int32_t highest = 0;
    for (const Endpoint& endpoint : endpoints_) {
      os_socket_set_add(&set, endpoint.socket);
      highest = std::max(highest, endpoint.socket);
    }
    // Up to 5 ms, less when a reply falls due sooner, so delays and jitter
    // are kept to the millisecond.
    int64_t wait_us = 5000;
    const Clock::time_point now = Clock::now();
    for (const Pending& pending : pending_) {
      const int64_t until =
          std::chrono::duration_cast<std::chrono::microseconds>(pending.due - now).count();
      // A reply due in 1200 us shortens the wait to 1200; one already overdue gives a negative
      // time, which becomes 0 so that the call only polls.
      wait_us = std::max<int64_t>(0, std::min(wait_us, until));
    }
    int ready = 0;
    if (os_socket_wait_readable(&set, highest + 1, 0, static_cast<int32_t>(wait_us), &ready) !=
            OS_OK ||
        ready < 1) {
      return;
    }
    for (size_t i = 0; i < endpoints_.size(); ++i) {
      // Takes one datagram per ready socket; further ones stay queued for the next pass, so a busy
      // endpoint does not hold up the others.
      if (os_socket_set_is_ready(&set, endpoints_[i].socket)) Receive(i);
    }
  }

  void Receive(size_t index) {
    uint32_t from = 0;
    uint16_t from_port = 0;
    int got = 0;
    const OsResult received =
        os_socket_recvfrom(endpoints_[index].socket, datagram_.data(),
                           static_cast<int>(datagram_.size()), &from, &from_port, &got);
    if (received != OS_OK && received != OS_TOO_LONG) return;
    if (received == OS_TOO_LONG) got = static_cast<int>(datagram_.size());
    const size_t size = static_cast<size_t>(got);
    json line = Where(index);
    line["from"] = AddressText(from) + ":" + std::to_string(ToHost(from_port));
    line["bytes"] = got;
    // The bytes as they came, decoded or not, so that a capture of what the
    // endpoints received can be written from the log.
    line["hex"] = HexText(datagram_.data(), size);
    Endpoint& at = endpoints_[index];
    // A datagram longer than a whole packet cannot be one the client sent;
    // it is shown, never decoded.
    if (received == OS_TOO_LONG || size > sizeof(QOSCSPkg)) {
      ++at.counts.undecodable;
      line["decoded"] = false;
      line["error"] = "oversized";
      log_.Emit("received", line);
      return;
    }
    std::unique_ptr<QOSCSPkg> pkg(new QOSCSPkg());
    const int32_t result = Decode(datagram_.data(), size, pkg.get());
    line["decoded"] = result >= 0;
    if (result < 0) {
      ++at.counts.undecodable;
      const char* name = schema_error_name(result);
      line["error"] = name != nullptr ? name : std::to_string(result);
      log_.Emit("received", line);
      return;
    }
    line["pkg"] = qos_json::PkgToJson(*pkg);
    log_.Emit("received", line);
    if (pkg->Head.Cmd == QOS_REP) {
      ++at.counts.reports;
      ++reports_;
    }
    if (pkg->Head.Cmd != QOS_GET_REQ) return;
    ++at.counts.queries;
    if (index == 0) {
      if (BeforeFirstAnswered(from, from_port, pkg->Head.Seq)) return;
      AnswerDiscovery(*pkg, from, from_port);
    } else {
      AnswerNode(index, *pkg, from, from_port);
    }
  }

  // Queues a ready-made reply. The sequence number and query number are copied now, since more
  // queries may arrive before it is sent.
  void Schedule(size_t endpoint, const QOSCSPkg& request, uint32_t to, uint16_t to_port,
                std::vector<unsigned char> bytes, json shown, int delay_ms) {
    pending_.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), endpoint, to, to_port,
                        request.Head.Seq, endpoints_[endpoint].counts.queries, delay_ms,
                        std::move(bytes), std::move(shown)});
  }

  // The reply is shown as it goes on the wire: decoded from its bytes, so
  // that the head's BodyLen is the encoder's.
  void ScheduleReply(size_t endpoint, const QOSCSPkg& request, uint32_t to, uint16_t to_port,
                     const QOSCSPkg& reply, int delay_ms) {
    std::vector<unsigned char> bytes = Encode(reply);
    std::unique_ptr<QOSCSPkg> sent(new QOSCSPkg());
    json shown = Decode(bytes.data(), bytes.size(), sent.get()) >= 0 ? qos_json::PkgToJson(*sent)
                                                                     : qos_json::PkgToJson(reply);
    Schedule(endpoint, request, to, to_port, std::move(bytes), std::move(shown), delay_ms);
  }

  // With --answer-from N: whether the request belongs to one of the first
  // N - 1 discoveries, which go unanswered. A discovery is one client
  // socket: its requests (the attempts of one creation) come from one port.
  bool BeforeFirstAnswered(uint32_t from, uint16_t from_port, uint32_t seq) {
    if (config_.answer_from <= 1) return false;
    const uint64_t client = (static_cast<uint64_t>(from) << 16) | from_port;
    auto known = std::find(discovery_clients_.begin(), discovery_clients_.end(), client);
    size_t number = static_cast<size_t>(known - discovery_clients_.begin()) + 1;
    if (known == discovery_clients_.end()) discovery_clients_.push_back(client);
    if (number >= static_cast<size_t>(config_.answer_from)) return false;
    ++endpoints_[0].counts.dropped;
    json line = Where(0);
    line["seq"] = seq;
    line["discovery"] = number;
    line["reason"] = "before discovery " + std::to_string(config_.answer_from);
    log_.Emit("dropped", line);
    return true;
  }

  void AnswerDiscovery(const QOSCSPkg& request, uint32_t to, uint16_t to_port) {
    // Raised first, so the first discovery is round 1 for ListedInRound and for the nodes queried
    // after it.
    ++rounds_;
    std::unique_ptr<QOSCSPkg> reply(new QOSCSPkg());
    // Copying the head carries the request's Seq over, which lets a client match the reply to its
    // query; only the command changes.
    reply->Head = request.Head;
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.GroupID = config_.group;
    res.QosResFlag = request.Body.QOSGetReq.QosResFlag;
    uint32_t n = 0;
    for (size_t i = 1; i < endpoints_.size(); ++i) {
      // With leave_after 2 a node is listed in rounds 1 and 2; with join_after 2, from round 3 on.
      endpoints_[i].listed_now = ListedInRound(*endpoints_[i].node, rounds_);
      if (!endpoints_[i].listed_now) continue;
      SetText(res.ConndIPPortList[n].ConndIP, 32, endpoints_[i].listed);
      // n advances only for listed nodes, so the list has no gaps. A wide port of 5000 is listed
      // as 70536, whose low 16 bits are 5000 again.
      res.ConndIPPortList[n++].ConndPort =
          endpoints_[i].port + (endpoints_[i].node->wide_port ? 0x10000u : 0u);
    }
    if (config_.own_entry) {
      SetText(res.ConndIPPortList[n].ConndIP, 32, endpoints_[0].address);
      res.ConndIPPortList[n++].ConndPort = endpoints_[0].port;
    }
    res.ConndIPPortNum = n;
    FillGameServers(&res.GameSvrList, config_.mask, config_.game_servers, false, 0);
    ScheduleReply(0, request, to, to_port, *reply, 0);
  }

  void AnswerNode(size_t index, const QOSCSPkg& request, uint32_t to, uint16_t to_port) {
    Endpoint& endpoint = endpoints_[index];
    const SimNode& node = *endpoint.node;
    // Set before the fate is drawn, because a dropped query also counts for Finished as the node's
    // query of this round.
    endpoint.last_query_round = rounds_;
    const Fate fate = endpoint.fate->Next();
    if (!fate.answer) {
      ++endpoint.counts.dropped;
      json line = Where(index);
      line["seq"] = request.Head.Seq;
      line["query"] = endpoint.counts.queries;
      line["reason"] = fate.reason;
      log_.Emit("dropped", line);
      return;
    }
    const int delay = fate.delay_ms;
    // These bytes go to Schedule directly, bypassing Encode, and their hex text is passed in place
    // of a decoded packet.
    if (node.undecodable) {
      const std::vector<unsigned char> bytes = {0x75, 0x72, 0x00, 0x10, 0x00};
      Schedule(index, request, to, to_port, bytes, HexText(bytes.data(), bytes.size()), delay);
      return;
    }
    std::unique_ptr<QOSCSPkg> reply(new QOSCSPkg());
    reply->Head = request.Head;
    if (node.wrong_cmd) {
      reply->Head.Cmd = QOS_SPDTST_RES;
      ScheduleReply(index, request, to, to_port, *reply, delay);
      return;
    }
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.Score = node.score;
    res.GroupID = node.group;
    res.QosResFlag = node.flags;
    // Lists from --node are already limited, but those from JSON are not, so the count is cut to
    // what the fixed array holds.
    res.QosNum = static_cast<uint16_t>(std::min(node.qos.size(), size_t{QOS_CS_MAX_QOSLIST}));
    for (size_t i = 0; i < res.QosNum; ++i) res.QosList[i] = node.qos[i];
    FillGameServers(&res.GameSvrList, node.mask, node.game_servers, node.game_svr_num_set,
                    node.game_svr_num);
    ScheduleReply(index, request, to, to_port, *reply, delay);
  }

  void SendDue() {
    const Clock::time_point now = Clock::now();
    // pending_ is in order of arrival, not of due time, so the whole list is walked; a short delay
    // can overtake a longer one queued earlier.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      int sent = 0;
      const bool ok =
          os_socket_sendto(endpoints_[it->endpoint].socket, it->bytes.data(),
                           static_cast<int>(it->bytes.size()), it->to, it->to_port, &sent) == OS_OK;
      Endpoint& endpoint = endpoints_[it->endpoint];
      // A failed send counts as dropped, though its event is still "sent" with ok false.
      ++(ok ? endpoint.counts.answered : endpoint.counts.dropped);
      json line = Where(it->endpoint);
      line["to"] = AddressText(it->to) + ":" + std::to_string(ToHost(it->to_port));
      line["seq"] = it->seq;
      line["query"] = it->query;
      line["delay_ms"] = it->delay_ms;
      line["bytes"] = it->bytes.size();
      line["ok"] = ok;
      line[it->shown.is_string() ? "hex" : "pkg"] = std::move(it->shown);
      log_.Emit("sent", line);
      // erase returns the entry after the removed one, so the iterator is advanced by hand only
      // for replies that are not yet due.
      it = pending_.erase(it);
    }
  }

  // Replies still waiting for their delay when the run ends are not sent;
  // each is said so.
  void DropPending() {
    for (const Pending& pending : pending_) {
      ++endpoints_[pending.endpoint].counts.dropped;
      json line = Where(pending.endpoint);
      line["seq"] = pending.seq;
      line["query"] = pending.query;
      line["reason"] = "exit";
      log_.Emit("dropped", line);
    }
    pending_.clear();
  }

  const SimConfig& config_;
  const volatile sig_atomic_t* stop_;
  std::vector<unsigned char> datagram_;
  std::vector<Endpoint> endpoints_;
  std::vector<Pending> pending_;
  EventLog log_;
  int reports_ = 0;
  int rounds_ = 0;                           // discoveries answered
  std::vector<uint64_t> discovery_clients_;  // address and port, in order of arrival
};

}  // namespace

int Run(const SimConfig& config, const volatile sig_atomic_t* stop) {
  Simulator simulator(config, stop);
  return simulator.Run();
}

}  // namespace qos_sim
