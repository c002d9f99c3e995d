#include "sim_run.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "os/os.h"
#include "qos_json.h"

namespace qos_sim {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr int kLateReplyMs = 3500;

struct Endpoint {
  int32_t socket = -1;
  std::string address;            // bound
  std::string listed;             // in the server's node list
  uint16_t port = 0;              // host order
  const SimNode* node = nullptr;  // null for the server
};

struct Pending {
  Clock::time_point due;
  size_t endpoint;
  uint32_t to;
  uint16_t to_port;
  std::vector<unsigned char> bytes;
};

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

void SetText(char* destination, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

bool Bind(Endpoint* endpoint) {
  uint32_t address = 0;
  if (!os_inet_addr(endpoint->address.c_str(), &address)) return false;
  endpoint->socket = os_socket_open(OS_SOCKET_DATAGRAM);
  if (endpoint->socket == -1) return false;
  if (os_socket_bind(endpoint->socket, address, ToNetwork(endpoint->port)) != OS_NET_OK) {
    return false;
  }
  uint32_t bound = 0;
  uint16_t port = 0;
  if (os_socket_local_address(endpoint->socket, &bound, &port) != 0) return false;
  endpoint->port = ToHost(port);
  return true;
}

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

int32_t Decode(const std::vector<unsigned char>& bytes, QOSCSPkg* pkg) {
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof(*pkg))};
  const schema_buffer wire = {const_cast<unsigned char*>(bytes.data()),
                              static_cast<int32_t>(bytes.size())};
  int32_t result =
      schema_decode(schema_find_struct(qos_cs_library(), "QOSCSPkgHead"), &host, &wire, 0);
  if (result < 0) return result;
  return schema_decode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &host, &wire,
                       pkg->Head.ProtoVer);
}

void FillGameServers(QosCSGameSvrList* list, const std::string& mask,
                     const std::vector<std::string>& servers, bool count_set, int32_t count) {
  SetText(list->Mask, sizeof(list->Mask), mask);
  size_t n = std::min(servers.size(), static_cast<size_t>(QOS_CS_MAX_GAMESVR));
  for (size_t i = 0; i < n; ++i) SetText(list->GameSvrIPList[i], 32, servers[i]);
  list->GameSvrNum = count_set ? count : static_cast<int32_t>(n);
}

class Simulator {
 public:
  explicit Simulator(const SimConfig& config) : config_(config) {}

  int Run() {
    endpoints_.push_back(
        {-1, config_.server_address, config_.server_address, config_.server_port, nullptr});
    for (const SimNode& node : config_.nodes) {
      if (config_.alias_nodes) {
        const std::string alias =
            config_.server_address.substr(0, config_.server_address.rfind('.') + 1) +
            std::string(endpoints_.size(), '0') +
            config_.server_address.substr(config_.server_address.rfind('.') + 1);
        endpoints_.push_back({-1, config_.server_address, alias, node.port, &node});
      } else {
        endpoints_.push_back({-1, node.address, node.address, node.port, &node});
      }
    }
    for (Endpoint& endpoint : endpoints_) {
      if (!Bind(&endpoint)) {
        fprintf(stderr, "qos-sim: cannot bind %s:%u\n", endpoint.address.c_str(), endpoint.port);
        return 1;
      }
    }
    if (!config_.log_path.empty()) log_.open(config_.log_path, std::ios::app);
    PrintReady();
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(config_.time_limit_s * 1000));
    while (Clock::now() < end) {
      if (config_.exit_after_reports > 0 && reports_ >= config_.exit_after_reports) break;
      WaitAndReceive();
      SendDue();
    }
    for (Endpoint& endpoint : endpoints_) os_socket_close(endpoint.socket);
    return 0;
  }

 private:
  void Print(const json& line) {
    // The log file first: a reader of standard output may be gone already.
    const std::string text = qos_json::Dump(line);
    if (log_) log_ << text << "\n" << std::flush;
    fprintf(stdout, "%s\n", text.c_str());
    fflush(stdout);
  }

  void PrintReady() {
    json nodes = json::array();
    for (size_t i = 1; i < endpoints_.size(); ++i) {
      nodes.push_back({{"address", endpoints_[i].listed}, {"port", endpoints_[i].port}});
    }
    Print({{"event", "ready"},
           {"server", {{"address", endpoints_[0].address}, {"port", endpoints_[0].port}}},
           {"nodes", nodes}});
  }

  void WaitAndReceive() {
    OsSocketSet set;
    os_socket_set_clear(&set);
    int32_t highest = 0;
    for (const Endpoint& endpoint : endpoints_) {
      os_socket_set_add(&set, endpoint.socket);
      highest = std::max(highest, endpoint.socket);
    }
    if (os_socket_wait_readable(&set, highest + 1, 0, 5000) < 1) return;
    for (size_t i = 0; i < endpoints_.size(); ++i) {
      if (os_socket_set_is_ready(&set, endpoints_[i].socket)) Receive(i);
    }
  }

  void Receive(size_t index) {
    std::vector<unsigned char> bytes(sizeof(QOSCSPkg));
    uint32_t from = 0;
    uint16_t from_port = 0;
    int got = 0;
    if (os_socket_recvfrom(endpoints_[index].socket, bytes.data(), static_cast<int>(bytes.size()),
                           &from, &from_port, &got) != OS_NET_OK) {
      return;
    }
    bytes.resize(static_cast<size_t>(got));
    std::unique_ptr<QOSCSPkg> pkg(new QOSCSPkg());
    const int32_t result = Decode(bytes, pkg.get());
    const Endpoint& at = endpoints_[index];
    json line = {{"event", "received"},
                 {"at", index == 0 ? "server" : "node"},
                 {"address", at.listed},
                 {"port", at.port},
                 {"from", AddressText(from) + ":" + std::to_string(ToHost(from_port))},
                 {"bytes", got},
                 {"decoded", result >= 0}};
    if (result >= 0) {
      line["pkg"] = qos_json::PkgToJson(*pkg);
    } else {
      const char* name = schema_error_name(result);
      line["error"] = name != nullptr ? name : std::to_string(result);
    }
    Print(line);
    if (result < 0) return;
    if (pkg->Head.Cmd == QOS_REP) ++reports_;
    if (pkg->Head.Cmd != QOS_GET_REQ) return;
    if (index == 0) {
      AnswerDiscovery(*pkg, from, from_port);
    } else {
      AnswerNode(index, *pkg, from, from_port);
    }
  }

  void Schedule(size_t endpoint, uint32_t to, uint16_t to_port, std::vector<unsigned char> bytes,
                int delay_ms) {
    pending_.push_back(
        {Clock::now() + std::chrono::milliseconds(delay_ms), endpoint, to, to_port, bytes});
  }

  void AnswerDiscovery(const QOSCSPkg& request, uint32_t to, uint16_t to_port) {
    std::unique_ptr<QOSCSPkg> reply(new QOSCSPkg());
    reply->Head = request.Head;
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.GroupID = config_.group;
    res.QosResFlag = request.Body.QOSGetReq.QosResFlag;
    uint32_t n = 0;
    for (size_t i = 1; i < endpoints_.size(); ++i, ++n) {
      SetText(res.ConndIPPortList[n].ConndIP, 32, endpoints_[i].listed);
      res.ConndIPPortList[n].ConndPort = endpoints_[i].port;
    }
    if (config_.own_entry) {
      SetText(res.ConndIPPortList[n].ConndIP, 32, endpoints_[0].address);
      res.ConndIPPortList[n++].ConndPort = endpoints_[0].port;
    }
    res.ConndIPPortNum = n;
    FillGameServers(&res.GameSvrList, config_.mask, config_.game_servers, false, 0);
    Schedule(0, to, to_port, Encode(*reply), 0);
  }

  void AnswerNode(size_t index, const QOSCSPkg& request, uint32_t to, uint16_t to_port) {
    const SimNode& node = *endpoints_[index].node;
    if (node.silent) return;
    const int delay = node.delay_ms + (node.after_deadline ? kLateReplyMs : 0);
    if (node.undecodable) {
      Schedule(index, to, to_port, {0x75, 0x72, 0x00, 0x10, 0x00}, delay);
      return;
    }
    std::unique_ptr<QOSCSPkg> reply(new QOSCSPkg());
    reply->Head = request.Head;
    if (node.wrong_cmd) {
      reply->Head.Cmd = QOS_SPDTST_RES;
      Schedule(index, to, to_port, Encode(*reply), delay);
      return;
    }
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.Score = node.score;
    res.GroupID = node.group;
    res.QosResFlag = node.flags;
    res.QosNum = static_cast<uint16_t>(std::min(node.qos.size(), size_t{QOS_CS_MAX_QOSLIST}));
    for (size_t i = 0; i < res.QosNum; ++i) res.QosList[i] = node.qos[i];
    FillGameServers(&res.GameSvrList, node.mask, node.game_servers, node.game_svr_num_set,
                    node.game_svr_num);
    Schedule(index, to, to_port, Encode(*reply), delay);
  }

  void SendDue() {
    const Clock::time_point now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      int sent = 0;
      os_socket_sendto(endpoints_[it->endpoint].socket, it->bytes.data(),
                       static_cast<int>(it->bytes.size()), it->to, it->to_port, &sent);
      it = pending_.erase(it);
    }
  }

  const SimConfig& config_;
  std::vector<Endpoint> endpoints_;
  std::vector<Pending> pending_;
  std::ofstream log_;
  int reports_ = 0;
};

}  // namespace

int Run(const SimConfig& config) {
  Simulator simulator(config);
  return simulator.Run();
}

}  // namespace qos_sim
