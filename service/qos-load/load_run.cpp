#include "qos-load/load_run.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "datagram/datagram_loop.h"
#include "datagram/udp_socket.h"
#include "datagram/wire.h"
#include "qos-load/load_reports.h"

namespace qos_load {
namespace {

using service::UdpPeer;

constexpr int kBatch = 32;
constexpr int kMostDatagram = 8192;  // room for the largest report variant

void SleepUntil(double when) {
  const double now = service::SteadySeconds();
  if (when <= now) return;
  const double wait = when - now;
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(wait);
  pause.tv_nsec = static_cast<long>((wait - static_cast<double>(pause.tv_sec)) * 1e9);
  nanosleep(&pause, nullptr);
}

// Packet `index` of a run: a query or a report whose fields follow from
// the index, so the stored rows can be checked against it.
int32_t BuildPacket(const LoadSettings& settings, int64_t index, bool query, int thread,
                    QOSCSPkg* pkg, uint8_t* out) {
  const uint32_t seq = settings.seq_start + static_cast<uint32_t>(index);
  if (query) {
    QOSGetReq& req = pkg->Body.QOSGetReq;
    req.BusinessID = settings.business_id;
    req.QosResFlag = QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST;
    req.SpdFlag = 0;
    return service::EncodePacket(pkg, QOS_GET_REQ, seq, out, kMostDatagram);
  }
  FillReport(settings.report_size, index, thread, settings.business_id, &pkg->Body.QOSRep);
  return service::EncodePacket(pkg, QOS_REP, seq, out, kMostDatagram);
}

// Counts the answers waiting on a socket: the QOS_GET_RES that decode, or
// with `any` every datagram.
int64_t TakeAnswers(int socket, QOSCSPkg* pkg, bool any) {
  static thread_local std::vector<uint8_t> room(static_cast<size_t>(service::kDatagramRoom) * 8);
  mmsghdr messages[8]{};
  iovec io[8]{};
  int64_t answers = 0;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      io[i].iov_base = room.data() + static_cast<size_t>(i) * service::kDatagramRoom;
      io[i].iov_len = service::kDatagramRoom;
      messages[i].msg_hdr = msghdr{};
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(socket, messages, 8, MSG_DONTWAIT, nullptr);
    if (got <= 0) return answers;
    if (any) {
      answers += got;
      continue;
    }
    for (int i = 0; i < got; ++i) {
      const int32_t decoded = service::DecodePacket(static_cast<const uint8_t*>(io[i].iov_base),
                                                    static_cast<int32_t>(messages[i].msg_len), pkg);
      if (decoded >= 0 && pkg->Head.Cmd == QOS_GET_RES) ++answers;
    }
  }
}

struct Share {
  int64_t first = 0;  // index of the thread's first packet
  int64_t count = 0;
  std::vector<int> sockets;
  LoadResult result;
};

void RunShare(const LoadSettings& settings, int thread, int64_t queries_total, double start,
              const std::atomic<bool>& stop, Share* share) {
  auto pkg = std::make_unique<QOSCSPkg>();
  auto in = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof(QOSCSPkg));
  std::vector<uint8_t> bytes(static_cast<size_t>(kBatch) * kMostDatagram);
  mmsghdr messages[kBatch]{};
  iovec io[kBatch]{};
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(settings.target_port);
  uint32_t ip = 0;
  (void)service::ParseAddress(settings.target_address, &ip);
  target.sin_addr.s_addr = htonl(ip);
  const double per_thread_rate = settings.rate / settings.threads;
  int64_t done = 0;
  size_t next_socket = 0;
  while (done < share->count) {
    if (stop.load() || service::SteadySeconds() - start > settings.time_limit_s) {
      share->result.timed_out = true;
      break;
    }
    const int count = static_cast<int>(share->count - done < kBatch ? share->count - done : kBatch);
    bool query[kBatch];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const int64_t index = share->first + done + i;
      query[n] = index < queries_total;
      uint8_t* out = bytes.data() + static_cast<size_t>(n) * kMostDatagram;
      const int32_t length = BuildPacket(settings, index, query[n], thread, pkg.get(), out);
      if (length <= 0) {
        // A packet that does not encode is not sent as an empty datagram.
        ++share->result.send_failures;
        continue;
      }
      io[n].iov_base = out;
      io[n].iov_len = static_cast<size_t>(length);
      messages[n].msg_hdr = msghdr{};
      messages[n].msg_hdr.msg_iov = &io[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      messages[n].msg_hdr.msg_name = &target;
      messages[n].msg_hdr.msg_namelen = sizeof(target);
      ++n;
    }
    const int socket = share->sockets[next_socket];
    next_socket = (next_socket + 1) % share->sockets.size();
    int sent = 0;
    while (sent < n) {
      const int got = sendmmsg(socket, messages + sent, static_cast<unsigned>(n - sent), 0);
      if (got > 0) {
        // Counted as sent once the kernel took them.
        for (int i = sent; i < sent + got; ++i) {
          ++(query[i] ? share->result.queries_sent : share->result.reports_sent);
          share->result.bytes_sent += static_cast<int64_t>(io[i].iov_len);
        }
        sent += got;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
        // The socket's buffer is full: let the kernel drain it.
        service::WaitReadable(socket, 1);
      } else {
        ++share->result.send_failures;
        ++sent;
      }
    }
    done += count;
    for (int s : share->sockets)
      share->result.answers += TakeAnswers(s, in.get(), settings.count_any);
    if (per_thread_rate > 0) SleepUntil(start + static_cast<double>(done) / per_thread_rate);
  }
  share->result.elapsed_s = service::SteadySeconds() - start;
  const double until = service::SteadySeconds() + settings.wait_s;
  while (service::SteadySeconds() < until) {
    for (int s : share->sockets)
      share->result.answers += TakeAnswers(s, in.get(), settings.count_any);
    service::WaitReadable(share->sockets[0], 10);
  }
  for (int s : share->sockets)
    share->result.answers += TakeAnswers(s, in.get(), settings.count_any);
}

// True when this process runs in a named network namespace (one that
// `ip netns add` made, as a lab does): its addresses reach nothing outside
// it. The machine's own namespace is not among them.
bool InLabNetworkNamespace() {
  struct stat own {};
  if (stat("/proc/self/ns/net", &own) != 0) return false;
  DIR* folder = opendir("/run/netns");
  if (!folder) return false;
  bool found = false;
  while (dirent* entry = readdir(folder)) {
    const std::string path = std::string("/run/netns/") + entry->d_name;
    struct stat named {};
    if (entry->d_name[0] != '.' && stat(path.c_str(), &named) == 0 && named.st_ino == own.st_ino &&
        named.st_dev == own.st_dev) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

// Loopback always; any other address only inside a network namespace of a
// lab's own, never on the machine's own network.
bool CheckLoopback(const LoadSettings& settings, std::string* problem) {
  uint32_t target = 0;
  uint32_t source = 0;
  if (!service::ParseAddress(settings.target_address, &target) ||
      !service::ParseAddress(settings.source_address, &source)) {
    *problem = "the target and source must be dotted IPv4 addresses";
    return false;
  }
  if ((target >> 24) == 127 && (source >> 24) == 127) return true;
  if (InLabNetworkNamespace()) return true;
  *problem = "sends on loopback (127.0.0.0/8) only, or inside a named network namespace: " +
             settings.source_address + " to " + settings.target_address + " is neither";
  return false;
}

}  // namespace

bool RunLoad(const LoadSettings& settings, LoadResult* result, std::string* problem) {
  if (!CheckLoopback(settings, problem)) return false;
  std::vector<Share> shares(static_cast<size_t>(settings.threads));
  for (int i = 0; i < settings.ports; ++i) {
    const int socket = service::OpenUdpSocket(settings.source_address, 0, false, problem);
    if (socket < 0) {
      for (Share& share : shares) {
        for (int s : share.sockets) service::CloseUdpSocket(s);
      }
      return false;
    }
    shares[static_cast<size_t>(i % settings.threads)].sockets.push_back(socket);
  }
  const int64_t total = settings.queries + settings.reports;
  int64_t first = 0;
  for (int t = 0; t < settings.threads; ++t) {
    Share& share = shares[static_cast<size_t>(t)];
    share.first = first;
    share.count = total / settings.threads + (t < total % settings.threads ? 1 : 0);
    first += share.count;
  }
  std::atomic<bool> stop{false};
  const double start = service::SteadySeconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < settings.threads; ++t) {
    threads.emplace_back(RunShare, std::cref(settings), t, settings.queries, start, std::cref(stop),
                         &shares[static_cast<size_t>(t)]);
  }
  for (std::thread& thread : threads) thread.join();
  *result = LoadResult{};
  for (Share& share : shares) {
    result->queries_sent += share.result.queries_sent;
    result->reports_sent += share.result.reports_sent;
    result->send_failures += share.result.send_failures;
    result->bytes_sent += share.result.bytes_sent;
    result->answers += share.result.answers;
    result->timed_out = result->timed_out || share.result.timed_out;
    if (share.result.elapsed_s > result->elapsed_s) {
      result->elapsed_s = share.result.elapsed_s;
    }
    for (int s : share.sockets) service::CloseUdpSocket(s);
  }
  return true;
}

bool Discover(const LoadSettings& settings, std::string* json, std::string* problem) {
  if (!CheckLoopback(settings, problem)) return false;
  const int socket = service::OpenUdpSocket(settings.source_address, 0, false, problem);
  if (socket < 0) return false;
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof(QOSCSPkg));
  pkg->Body.QOSGetReq.BusinessID = 100;
  pkg->Body.QOSGetReq.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  uint8_t bytes[64];
  const int32_t length = service::EncodePacket(pkg.get(), QOS_GET_REQ, settings.seq_start, bytes,
                                               static_cast<int32_t>(sizeof(bytes)));
  uint32_t ip = 0;
  (void)service::ParseAddress(settings.target_address, &ip);
  if (length <= 0 || !service::SendDatagram(socket, bytes, static_cast<size_t>(length),
                                            {ip, settings.target_port})) {
    *problem = "cannot send the discovery query";
    service::CloseUdpSocket(socket);
    return false;
  }
  std::vector<uint8_t> room(service::kDatagramRoom);
  const double until = service::SteadySeconds() + settings.wait_s;
  bool answered = false;
  while (!answered && service::SteadySeconds() < until) {
    if (!service::WaitReadable(socket, 20)) continue;
    UdpPeer from;
    const long got = service::ReceiveDatagram(socket, room.data(), room.size(), &from);
    if (got <= 0 || got > static_cast<long>(room.size())) continue;
    if (service::DecodePacket(room.data(), static_cast<int32_t>(got), pkg.get()) < 0) continue;
    if (pkg->Head.Cmd != QOS_GET_RES || pkg->Head.Seq != settings.seq_start) continue;
    const QOSGetRes& res = pkg->Body.QOSGetRes;
    std::string text = "{\"score\":" + std::to_string(res.Score) +
                       ",\"group\":" + std::to_string(res.GroupID) + ",\"nodes\":[";
    for (uint32_t i = 0; i < res.ConndIPPortNum; ++i) {
      if (i > 0) text += ",";
      text += "{\"address\":\"" + std::string(res.ConndIPPortList[i].ConndIP) +
              "\",\"port\":" + std::to_string(res.ConndIPPortList[i].ConndPort) + "}";
    }
    text += "],\"game_servers\":[";
    for (int32_t i = 0; i < res.GameSvrList.GameSvrNum; ++i) {
      if (i > 0) text += ",";
      text += "\"" + std::string(res.GameSvrList.GameSvrIPList[i]) + "\"";
    }
    text += "]}";
    *json = text;
    answered = true;
  }
  service::CloseUdpSocket(socket);
  if (!answered) *problem = "no answer to the discovery query";
  return answered;
}

}  // namespace qos_load
