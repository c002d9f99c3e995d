#include "loopback_qos_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os/os.h"
#include "os/os_host.h"
#include "schema/schema.h"

namespace lptest {
namespace {

// Reads the two bytes in memory order, so the result is the same on either endianness: bytes 0xCB
// 0x84 give 52100.
uint16_t FromNet16(uint16_t value) {
  unsigned char bytes[2];
  std::memcpy(bytes, &value, 2);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

const schema_struct* PkgMeta() { return schema_find_struct(qos_cs_library(), "QOSCSPkg"); }
const schema_struct* HeadMeta() { return schema_find_struct(qos_cs_library(), "QOSCSPkgHead"); }

}  // namespace

LoopbackQosServer::LoopbackQosServer(int garbage_answers) : garbage_answers_(garbage_answers) {
  sockets_started_ = os_sockets_start() == OS_OK;
  uint32_t loopback = 0;
  if (os_inet_addr("127.0.0.1", &loopback) != OS_OK) return;
  int32_t s = os_socket_open(OS_SOCKET_DATAGRAM);
  if (s < 0) return;
  uint32_t bound_address = 0;
  uint16_t bound_port = 0;
  if (os_socket_bind(s, loopback, 0) != OS_OK ||
      os_socket_local_address(s, &bound_address, &bound_port) != OS_OK) {
    os_socket_close(s);
    return;
  }
  os_socket_set_nonblocking(s);
  socket_ = s;
  port_ = FromNet16(bound_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackQosServer::~LoopbackQosServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) os_socket_close(socket_);
  if (sockets_started_) os_sockets_stop();
}

void LoopbackQosServer::Serve() {
  std::vector<unsigned char> buffer(sizeof(QOSCSPkg));
  while (!stop_) {
    OsSocketSet set;
    os_socket_set_clear(&set);
    os_socket_set_add(&set, socket_);
    int ready = 0;
    // The limited wait lets the loop look at stop_ again when no datagram comes.
    if (os_socket_wait_readable(&set, socket_ + 1, 0, 20000, &ready) != OS_OK || ready == 0) {
      continue;
    }
    for (;;) {
      int received = 0;
      uint32_t from = 0;
      uint16_t from_port = 0;
      OsResult r = os_socket_recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()),
                                      &from, &from_port, &received);
      if (r != OS_OK) break;
      Handle(buffer.data(), received, from, from_port);
    }
  }
}

void LoopbackQosServer::Handle(const unsigned char* bytes, int length, uint32_t address,
                               uint16_t port) {
  auto pkg = std::make_unique<QOSCSPkg>();
  std::memset(pkg.get(), 0, sizeof(QOSCSPkg));
  schema_buffer wire{const_cast<unsigned char*>(bytes), length};
  schema_buffer head{&pkg->Head, static_cast<int32_t>(sizeof(QOSCSPkgHead))};
  if (schema_decode(HeadMeta(), &head, &wire, 0) < 0) return;
  schema_buffer host{pkg.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
  if (schema_decode(PkgMeta(), &host, &wire, pkg->Head.ProtoVer) < 0) return;

  if (pkg->Head.Cmd == QOS_REP) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(pkg->Body.QOSRep);
    arrived_.notify_all();
    return;
  }
  if (pkg->Head.Cmd != QOS_GET_REQ) return;
  if (++discoveries_ <= garbage_answers_) {
    const unsigned char junk[3] = {0x75, 0x72, 0x00};
    int sent = 0;
    (void)os_socket_sendto(socket_, junk, sizeof(junk), address, port, &sent);
    return;
  }
  auto reply = std::make_unique<QOSCSPkg>();
  std::memset(reply.get(), 0, sizeof(QOSCSPkg));
  reply->Head.Magic = QOS_CS_MAGIC;
  reply->Head.Cmd = QOS_GET_RES;
  reply->Head.ProtoVer = QOS_CS_VERSION;
  reply->Head.Seq = pkg->Head.Seq;
  QOSGetRes& res = reply->Body.QOSGetRes;
  res.QosResFlag = pkg->Body.QOSGetReq.QosResFlag;
  res.ConndIPPortNum = 1;
  std::snprintf(res.ConndIPPortList[0].ConndIP, XQOS_CS_STRING_LEN, "%s", "127.0.0.1");
  res.ConndIPPortList[0].ConndPort = port_;
  std::snprintf(res.GameSvrList.Mask, XQOS_CS_STRING_LEN, "%s", "255.255.255.0");
  std::vector<unsigned char> out(sizeof(QOSCSPkg));
  schema_buffer out_wire{out.data(), static_cast<int32_t>(out.size())};
  schema_buffer out_host{reply.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
  if (schema_encode(PkgMeta(), &out_wire, &out_host, 0) < 0) return;
  int sent = 0;
  (void)os_socket_sendto(socket_, out.data(), out_wire.size, address, port, &sent);
}

// Counts the reports since construction, as none is ever removed, and returns fewer than count on
// a timeout.
int LoopbackQosServer::WaitForReports(int count, int timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  arrived_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                    [&] { return static_cast<int>(reports_.size()) >= count; });
  return static_cast<int>(reports_.size());
}

std::vector<QOSRep> LoopbackQosServer::Reports() {
  std::lock_guard<std::mutex> hold(mutex_);
  return reports_;
}

}  // namespace lptest
