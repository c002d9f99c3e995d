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
#include "base/endpoint.h"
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
  service::UdpSockets sockets;
  LoadResult result;
};

// One batch of datagrams ready for sendmmsg: the bytes, their vectors and the
// messages, all aimed at one target.
struct SendBatch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kBatch) * kMostDatagram);
  mmsghdr messages[kBatch]{};
  iovec io[kBatch]{};
  bool query[kBatch]{};
  sockaddr_in target{};
};

void AimAt(const LoadSettings& settings, sockaddr_in* target) {
  target->sin_family = AF_INET;
  target->sin_port = htons(settings.target_port);
  uint32_t ip = 0;
  (void)service::ParseDottedAddress(settings.target_address, &ip);
  target->sin_addr.s_addr = htonl(ip);
}

// Builds packets first .. first + count - 1 into the batch; answers how many
// it holds. A packet that does not encode is not sent as an empty datagram:
// it is counted as a send failure.
int FillBatch(const LoadSettings& settings, int thread, int64_t queries_total, int64_t first,
              int count, QOSCSPkg* pkg, SendBatch* batch, LoadResult* result) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t index = first + i;
    const bool query = index < queries_total;
    uint8_t* out = batch->bytes.data() + static_cast<size_t>(n) * kMostDatagram;
    const int32_t length = BuildPacket(settings, index, query, thread, pkg, out);
    if (length <= 0) {
      ++result->send_failures;
      continue;
    }
    batch->query[n] = query;
    batch->io[n].iov_base = out;
    batch->io[n].iov_len = static_cast<size_t>(length);
    msghdr& header = batch->messages[n].msg_hdr;
    header = msghdr{};
    header.msg_iov = &batch->io[n];
    header.msg_iovlen = 1;
    header.msg_name = &batch->target;
    header.msg_namelen = sizeof(batch->target);
    ++n;
  }
  return n;
}

// Sends the first n messages of the batch on `socket`, waiting while its
// buffer is full; what the kernel took is counted as sent, a datagram it
// refuses otherwise as a failure.
void SendAll(int socket, SendBatch* batch, int n, LoadResult* result) {
  int sent = 0;
  while (sent < n) {
    const int got = sendmmsg(socket, batch->messages + sent, static_cast<unsigned>(n - sent), 0);
    if (got > 0) {
      for (int i = sent; i < sent + got; ++i) {
        ++(batch->query[i] ? result->queries_sent : result->reports_sent);
        result->bytes_sent += static_cast<int64_t>(batch->io[i].iov_len);
      }
      sent += got;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
      // The socket's buffer is full: let the kernel drain it.
      service::WaitReadable(socket, 1);
    } else {
      ++result->send_failures;
      ++sent;
    }
  }
}

void TakeAllAnswers(const LoadSettings& settings, QOSCSPkg* in, Share* share) {
  for (int s : share->sockets.all()) {
    share->result.answers += TakeAnswers(s, in, settings.count_any);
  }
}

void RunShare(const LoadSettings& settings, int thread, int64_t queries_total, double start,
              const std::atomic<bool>& stop, Share* share) {
  auto pkg = std::make_unique<QOSCSPkg>();
  auto in = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof(QOSCSPkg));
  auto batch = std::make_unique<SendBatch>();
  AimAt(settings, &batch->target);
  const double per_thread_rate = settings.rate / settings.threads;
  const std::vector<int>& sockets = share->sockets.all();
  int64_t done = 0;
  size_t next_socket = 0;
  while (done < share->count) {
    if (stop.load() || service::SteadySeconds() - start > settings.time_limit_s) {
      share->result.timed_out = true;
      break;
    }
    const int count = static_cast<int>(share->count - done < kBatch ? share->count - done : kBatch);
    const int n = FillBatch(settings, thread, queries_total, share->first + done, count, pkg.get(),
                            batch.get(), &share->result);
    SendAll(sockets[next_socket], batch.get(), n, &share->result);
    next_socket = (next_socket + 1) % sockets.size();
    done += count;
    TakeAllAnswers(settings, in.get(), share);
    if (per_thread_rate > 0) SleepUntil(start + static_cast<double>(done) / per_thread_rate);
  }
  share->result.elapsed_s = service::SteadySeconds() - start;
  // The answers still on their way after the last send.
  const double until = service::SteadySeconds() + settings.wait_s;
  while (service::SteadySeconds() < until) {
    TakeAllAnswers(settings, in.get(), share);
    service::WaitReadable(sockets[0], 10);
  }
  TakeAllAnswers(settings, in.get(), share);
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
  if (!service::ParseDottedAddress(settings.target_address, &target) ||
      !service::ParseDottedAddress(settings.source_address, &source)) {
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
  // The sockets close with the shares, on every way out.
  std::vector<Share> shares(static_cast<size_t>(settings.threads));
  for (int i = 0; i < settings.ports; ++i) {
    Share& share = shares[static_cast<size_t>(i % settings.threads)];
    if (!share.sockets.Open(settings.source_address, 0, false, problem)) return false;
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
  }
  return true;
}

bool Discover(const LoadSettings& settings, std::string* json, std::string* problem) {
  if (!CheckLoopback(settings, problem)) return false;
  service::UdpSockets sockets;
  if (!sockets.Open(settings.source_address, 0, false, problem)) return false;
  const int socket = sockets.first();
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof(QOSCSPkg));
  pkg->Body.QOSGetReq.BusinessID = 100;
  pkg->Body.QOSGetReq.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  uint8_t bytes[64];
  const int32_t length = service::EncodePacket(pkg.get(), QOS_GET_REQ, settings.seq_start, bytes,
                                               static_cast<int32_t>(sizeof(bytes)));
  uint32_t ip = 0;
  (void)service::ParseDottedAddress(settings.target_address, &ip);
  if (length <= 0 || !service::SendDatagram(socket, bytes, static_cast<size_t>(length),
                                            {ip, settings.target_port})) {
    *problem = "cannot send the discovery query";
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
  if (!answered) *problem = "no answer to the discovery query";
  return answered;
}

}  // namespace qos_load
