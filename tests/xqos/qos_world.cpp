#include "qos_world.h"

#include <string.h>

#include <algorithm>

#include "net/net_text.h"
#include "os/os_host.h"

namespace qos_world {

namespace {

const schema_struct* Meta(const char* name) { return schema_find_struct(qos_cs_library(), name); }

void SetText(char* destination, size_t size, const std::string& text) {
  NetCopyText(destination, size, text.c_str());
}

}  // namespace

// The buffer begins at the size of the in-memory struct; wire.size, read back after encoding, cuts
// it to the bytes in use.
std::vector<unsigned char> Encode(QOSCSPkg pkg) {
  std::vector<unsigned char> bytes(sizeof(QOSCSPkg));
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  const schema_buffer host = {&pkg, static_cast<int32_t>(sizeof(pkg))};
  if (schema_encode(Meta("QOSCSPkg"), &wire, &host, 0) != 0) return {};
  bytes.resize(static_cast<size_t>(wire.size));
  return bytes;
}

bool Decode(const unsigned char* bytes, int length, QOSCSPkg* pkg) {
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof(*pkg))};
  const schema_buffer wire = {const_cast<unsigned char*>(bytes), length};
  // The head is decoded first, with version 0, because it holds the version the whole-packet
  // decode needs. That second decode starts again from the same wire bytes.
  if (schema_decode(Meta("QOSCSPkgHead"), &host, &wire, 0) < 0) return false;
  return schema_decode(Meta("QOSCSPkg"), &host, &wire, pkg->Head.ProtoVer) >= 0;
}

World::World() {
  os_sockets_start();
  // The server must be added first: index 0 means the server in Dispatch, NodeList and
  // ReplyToServerRequest.
  peers_.push_back(std::make_unique<Peer>("127.0.0.1", "127.0.0.1"));
  SetText(server_game_svrs.Mask, sizeof(server_game_svrs.Mask), "255.255.0.0");
  server_game_svrs.GameSvrNum = 2;
  SetText(server_game_svrs.GameSvrIPList[0], 32, "192.0.2.1");
  SetText(server_game_svrs.GameSvrIPList[1], 32, "192.0.2.2");
  on_server_request = [](World& world, const Received& request, int) {
    world.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES);
  };
}

World::~World() {
  Stop();
  // Cleared by hand after the thread has ended, since members would otherwise be destroyed only
  // after os_sockets_stop().
  peers_.clear();
  os_sockets_stop();
}

int World::AddNode(const NodeSettings& node_setup) {
#if defined(_WIN32)
  // Under wine a socket bound to 127.0.0.N is bound to every address and sends
  // from 127.0.0.1, so a socket connected to 127.0.0.N never sees its replies.
  // There a node binds the server's address and is listed under another text
  // for it (127.0.0.01, 127.0.0.001, ...): the same host, yet not the server's
  // own entry, whose text must match exactly.
  const std::string listed = "127.0.0." + std::string(peers_.size(), '0') + "1";
  peers_.push_back(std::make_unique<Peer>("127.0.0.1", listed));
#else
  peers_.push_back(std::make_unique<Peer>(node_setup.address.c_str(), node_setup.address));
#endif
  peers_.back()->node_setup = node_setup;
  return static_cast<int>(peers_.size()) - 1;
}

void World::AddListEntry(const std::string& ip, uint32_t port) {
  QOSConndIPPortList entry = {};
  SetText(entry.ConndIP, sizeof(entry.ConndIP), ip);
  entry.ConndPort = port;
  extra_entries_.push_back(entry);
}

// Nodes come first, then extra entries, sharing one index capped at QOS_CS_MAX_CONNDIP. With two
// nodes and one extra entry, peers 1 and 2 fill entries 0 and 1, the extra fills entry 2, and the
// count is 3.
QOSGetRes World::NodeList() const {
  QOSGetRes list = {};
  list.GroupID = server_group;
  list.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  uint32_t n = 0;
  for (size_t i = 1; i < peers_.size() && n < QOS_CS_MAX_CONNDIP; ++i, ++n) {
    SetText(list.ConndIPPortList[n].ConndIP, 32, peers_[i]->listed);
    list.ConndIPPortList[n].ConndPort = peers_[i]->port;
  }
  for (const QOSConndIPPortList& entry : extra_entries_) {
    if (n < QOS_CS_MAX_CONNDIP) list.ConndIPPortList[n++] = entry;
  }
  list.ConndIPPortNum = n;
  list.GameSvrList = server_game_svrs;
  return list;
}

// The caller picks seq and cmd, so a test can also produce a stray reply. Commands other than
// QOS_GET_RES go out with a zeroed body.
void World::ReplyToServerRequest(const Received& request, uint32_t seq, uint16_t cmd,
                                 int delay_ms) {
  QOSCSPkg reply = {};
  reply.Head.Magic = QOS_CS_MAGIC;
  reply.Head.Cmd = cmd;
  reply.Head.ProtoVer = 10;
  reply.Head.Seq = seq;
  if (cmd == QOS_GET_RES) reply.Body.QOSGetRes = NodeList();
  SendRaw(0, request, Encode(reply), delay_ms);
}

void World::SendRaw(int peer, const Received& to, std::vector<unsigned char> bytes, int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  scheduled_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms),
                        peer, to.from, to.from_port, std::move(bytes)});
  ++scheduled_count_;
}

void World::NodeAnswer(const Received& request) {
  const NodeSettings& node_setup = peers_[request.peer]->node_setup;
  QOSCSPkg reply = {};
  reply.Head.Magic = QOS_CS_MAGIC;
  reply.Head.ProtoVer = 10;
  reply.Head.Seq = request.pkg.Head.Seq + node_setup.seq_offset;
  switch (node_setup.mode) {
    case NodeSettings::kSilent:
      return;
    case NodeSettings::kGarbage:
      SendRaw(request.peer, request, {0x75, 0x72, 0x00, 0x10, 0x00}, node_setup.delay_ms);
      return;
    case NodeSettings::kSpeedTest:
      reply.Head.Cmd = QOS_SPDTST_RES;
      reply.Body.TestRes.SRecvTime.tv_sec = 1;
      break;
    case NodeSettings::kWrongCmd:
      reply.Head.Cmd = QOS_REP;
      break;
    case NodeSettings::kAnswer: {
      reply.Head.Cmd = QOS_GET_RES;
      QOSGetRes& res = reply.Body.QOSGetRes;
      res.Score = node_setup.score;
      res.GroupID = node_setup.group;
      res.QosResFlag = node_setup.result_flags;
      res.QosNum = static_cast<uint16_t>(node_setup.qos.size());
      for (size_t i = 0; i < node_setup.qos.size() && i < QOS_CS_MAX_QOSLIST; ++i)
        res.QosList[i] = node_setup.qos[i];
      // A node's reply carries a list of its own, which the engine must not take.
      res.ConndIPPortNum = 1;
      SetText(res.ConndIPPortList[0].ConndIP, 32, "127.9.9.9");
      res.ConndIPPortList[0].ConndPort = 9;
      SetText(res.GameSvrList.Mask, 32, node_setup.mask);
      // The value -100 means the real number of servers, 2 by default. Another value, such as -1,
      // is sent as it stands, even when it disagrees with the entries copied below.
      res.GameSvrList.GameSvrNum = node_setup.game_svr_num != -100
                                       ? node_setup.game_svr_num
                                       : static_cast<int32_t>(node_setup.game_servers.size());
      for (size_t i = 0; i < node_setup.game_servers.size() && i < QOS_CS_MAX_GAMESVR; ++i) {
        SetText(res.GameSvrList.GameSvrIPList[i], 32, node_setup.game_servers[i]);
      }
      break;
    }
  }
  SendRaw(request.peer, request, Encode(reply), node_setup.delay_ms);
}

void World::Dispatch(const Received& received) {
  // Packets dropped here are already in the log, because Run() records them before dispatching.
  if (!received.decoded || received.pkg.Head.Cmd != QOS_GET_REQ) return;
  if (received.peer == 0) {
    int count = 0;
    {
      // The lock ends before the handler runs, because a handler that replies reaches SendRaw,
      // which takes the same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      count = ++server_requests_;
    }
    on_server_request(*this, received, count);
  } else {
    NodeAnswer(received);
  }
}

void World::Start() {
  thread_ = std::thread([this] { Run(); });
}

// May be called twice, or without Start(), thanks to the joinable check; the destructor calls it
// again after a test has. Replies still waiting for their due time are dropped.
void World::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

// What Settle sends; no packet of the message set starts so.
const char kMarker[] = "qos-world: settle marker";

}  // namespace

bool World::TakeMarker(const Received& received) {
  if (received.bytes.size() != sizeof(kMarker) ||
      memcmp(received.bytes.data(), kMarker, sizeof(kMarker)) != 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++markers_seen_;
  }
  changed_.notify_all();
  return true;
}

void World::Run() {
  std::vector<unsigned char> buffer(sizeof(QOSCSPkg) + 1);
  while (!stop_) {
    OsSocketSet set;
    os_socket_set_clear(&set);
    int32_t highest = 0;
    for (const auto& peer : peers_) {
      os_socket_set_add(&set, peer->bound.socket);
      highest = std::max(highest, peer->bound.socket);
    }
    int ready = 0;
    if (os_socket_wait_readable(&set, highest + 1, 0, 2000, &ready) == OS_OK && ready > 0) {
      for (size_t i = 0; i < peers_.size(); ++i) {
        if (!os_socket_set_is_ready(&set, peers_[i]->bound.socket)) continue;
        Received received;
        received.peer = static_cast<int>(i);
        int got = 0;
        if (os_socket_recvfrom(peers_[i]->bound.socket, buffer.data(),
                               static_cast<int>(buffer.size()), &received.from, &received.from_port,
                               &got) != OS_OK) {
          continue;
        }
        received.bytes.assign(buffer.begin(), buffer.begin() + got);
        if (TakeMarker(received)) continue;
        received.decoded = Decode(received.bytes.data(), got, &received.pkg);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          log_.push_back(received);
        }
        changed_.notify_all();
        Dispatch(received);
      }
    }
    SendDue();
  }
}

void World::SendDue() {
  std::vector<Scheduled> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = scheduled_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Scheduled& s : due) {
    int sent = 0;
    os_socket_sendto(peers_[s.peer]->bound.socket, s.bytes.data(), static_cast<int>(s.bytes.size()),
                     s.to, s.to_port, &sent);
  }
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_count_ += static_cast<int>(due.size());
  }
  changed_.notify_all();
}

bool World::WaitForLog(const std::function<bool(const std::vector<Received>&)>& done,
                       int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(log_); });
}

bool World::Settle(int timeout_ms) {
  loopback::BoundSocket sender("127.0.0.1");
  int target = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = markers_seen_ + static_cast<int>(peers_.size());
  }
  for (const auto& peer : peers_) {
    int sent = 0;
    if (os_socket_sendto(sender.socket, kMarker, static_cast<int>(sizeof(kMarker)),
                         loopback::Address(peer->bound.address.c_str()),
                         loopback::NetworkPort(peer->port), &sent) != OS_OK) {
      return false;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return markers_seen_ >= target; });
}

bool World::WaitForScheduledSends(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return sent_count_ == scheduled_count_; });
}

// Returns a copy, so a caller can walk it while the thread goes on logging.
std::vector<Received> World::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<Received> World::LogOf(int peer) const {
  std::vector<Received> out;
  // Log() does the locking; taking mutex_ here as well would deadlock.
  for (const Received& r : Log()) {
    if (r.peer == peer) out.push_back(r);
  }
  return out;
}

}  // namespace qos_world
